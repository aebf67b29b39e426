// quarnel-draw-devices: draws the device pictures the page shows under
// "/devices/", from the device catalogue.
//
//   quarnel-draw-devices --catalog FILE --output DIR [--extra /devices/NAME.png ...]
//
// Every picture path a catalogue variant names ("normalImage" and
// "clearImage", "/devices/NAME.png") becomes DIR/NAME.png: a 512 x 512 RGBA
// outline of a phone or, for iPad entries, a tablet, with the case in the
// variant's colour. A normal picture shows a screen; a "-clear" picture
// leaves the screen transparent, so the page can lay a wallpaper under it.
// Models with clear pictures are drawn edge to edge with a notch, older ones
// with bezels and a home button. Files are only rewritten when their bytes
// change, so an unchanged catalogue rebuilds nothing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <png.h>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Width and height of every picture in pixels, and so the row stride of the canvas and the PNG.
constexpr int side = 512;

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "quarnel-draw-devices: %s\n", message.c_str());
    std::exit(1);
}

// Channels run from 0 to 1. Colours passed around are straight; those stored in a Canvas have r, g
// and b already multiplied by a.
struct Color {
    double r = 0, g = 0, b = 0, a = 1;
};

// Reads six hex digits after an optional "#", and ends the program on anything else. "ba0c2f"
// gives 186/255, 12/255 and 47/255, about 0.73, 0.05 and 0.18.
Color hex(std::string_view text)
{
    auto nibble = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        die("bad colour " + std::string(text));
    };
    if (text.starts_with("#")) text.remove_prefix(1);
    if (text.size() != 6) die("bad colour " + std::string(text));
    auto channel = [&](int i) { return (nibble(text[i]) * 16 + nibble(text[i + 1])) / 255.0; };
    return { channel(0), channel(2), channel(4), 1 };
}

// The case colour of a colour id: numbers are the catalogue's colour
// numbers, six hex digits the case colour itself.
Color case_color(const std::string& id)
{
    static const std::map<std::string, std::string> named {
        { "1", "2c2c2e" },
        { "2", "f1f1f3" },
        { "3", "e6cfb3" },
        { "4", "b8c6d9" },
        { "5", "4a5a6a" },
        { "6", "ba0c2f" },
        { "7", "f5d76e" },
        { "8", "f28b6b" },
        { "9", "2e4f7a" },
        { "10", "9aa3ad" },
        { "11", "b9a6d9" },
        { "12", "4e5851" },
        { "13", "c8c8c8" },
        { "14", "6b6b6b" },
        { "15", "f4c2c2" },
        { "16", "8fbf9f" },
        { "17", "5b4b75" },
        { "18", "bfd8e8" },
        { "black", "2c2c2e" },
        { "white", "f1f1f3" },
        { "3g", "3a3a3c" },
        { "default", "3a3a3c" },
    };
    // An id that is neither in the table nor six hex digits gets a neutral grey, so a new colour
    // number does not stop the build. The digits are checked first because hex() would exit on bad
    // ones.
    if (auto found = named.find(id); found != named.end()) return hex(found->second);
    if (id.size() == 6 && id.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) return hex(id);
    return hex("8e8e93");
}

// Linear between a at t = 0 and b at t = 1; t is not clamped. Mixing 0.45 towards black keeps 55%
// of each channel.
Color mix(Color a, Color b, double t)
{
    return { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t };
}

// A picture built up in layers: each paint() goes over what is there, so the order of calls
// decides what shows. Pixels lie row by row, at y * side + x.
class Canvas {
public:
    Canvas()
        : m_pixels(side * side)
    {
    }

    // Paints `color` where the convex shape `inside(x, y)` lies: pixels
    // whose corners all agree are in or out whole, the others are sampled
    // 4 x 4 for smooth edges.
    template<typename F, typename C> void paint(F inside, C color)
    {
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // Four corners inside prove the whole pixel inside only for a convex shape; a ring
                // or an L would be filled in wrongly. A part that reaches no pixel corner is not
                // drawn.
                int corners = inside(x, y) + inside(x + 1, y) + inside(x, y + 1) + inside(x + 1, y + 1);
                double covered = corners == 4 ? 1 : 0;
                if (corners > 0 && corners < 4)
                    for (int sy = 0; sy < 4; ++sy)
                        for (int sx = 0; sx < 4; ++sx)
                            covered += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4) ? 1.0 / 16 : 0;
                // Corners on an edge count as inside, so a box starting at x = 138 has two corners
                // in pixel column 137 but none of its 16 samples: covered is 0 and the pixel stays
                // as it was.
                if (covered == 0) continue;
                // The colour is taken once, at the pixel's centre; only the coverage is sampled
                // more finely.
                Color c = color(x + 0.5, y + 0.5);
                blend(m_pixels[y * side + x], c, covered * c.a);
            }
    }

    // Makes the covered pixels transparent again (the clear screen).
    template<typename F> void clear(F coverage)
    {
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                if (coverage(x + 0.5, y + 0.5)) m_pixels[y * side + x] = {};
    }

    // Gives four bytes a pixel, top row first, with the premultiplication undone, since PNG stores
    // straight alpha.
    std::vector<unsigned char> rgba() const
    {
        std::vector<unsigned char> out;
        out.reserve(m_pixels.size() * 4);
        auto byte
            = [](double v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
        for (const auto& p : m_pixels) {
            // Dividing by 1 where alpha is 0 avoids 0/0, which no clamp would repair.
            double a = p.a > 0 ? p.a : 1;
            out.push_back(byte(p.r / a));
            out.push_back(byte(p.g / a));
            out.push_back(byte(p.b / a));
            out.push_back(byte(p.a));
        }
        return out;
    }

private:
    // Premultiplied "over".
    static void blend(Color& dst, Color src, double alpha)
    {
        // `src` is straight and `dst` premultiplied, so only `src` is multiplied by alpha here.
        // White at half coverage over a red value of 0.2 gives 1 * 0.5 + 0.2 * 0.5 = 0.6.
        dst.r = src.r * alpha + dst.r * (1 - alpha);
        dst.g = src.g * alpha + dst.g * (1 - alpha);
        dst.b = src.b * alpha + dst.b * (1 - alpha);
        dst.a = alpha + dst.a * (1 - alpha);
    }

    std::vector<Color> m_pixels;
};

// A rectangle with rounded corners, y growing downwards. The radius must not exceed half the
// shorter side, or the clamps in contains() get a lower bound above the upper one, which is
// undefined.
struct Box {
    double x0, y0, x1, y1, radius;
    bool contains(double x, double y) const
    {
        if (x < x0 || x > x1 || y < y0 || y > y1) return false;
        // (cx, cy) is the nearest point of the rectangle shrunk by the radius; a point is inside
        // when it lies within the radius of it. For x0 = 138, y0 = 14 and radius 34, the corner
        // (138, 14) is measured from (172, 48): 34² + 34² = 2312 exceeds 1156, so it is cut off.
        double cx = std::clamp(x, x0 + radius, x1 - radius);
        double cy = std::clamp(y, y0 + radius, y1 - radius);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    }
    // The caller picks the new radius; taking `d` off the old one keeps the corners concentric.
    Box inset(double d, double r) const { return { x0 + d, y0 + d, x1 - d, y1 - d, r }; }
};

struct Shape {
    bool tablet = false;
    bool edge_to_edge = false; // models with clear pictures: thin bezel and a notch
};

// Paints from the bottom up: rim, case, glass, screen, then notch or home button. Moving a step
// would bury the smaller shapes under the larger.
std::vector<unsigned char> draw(const Shape& shape, Color body, bool clear_screen)
{
    double width = shape.tablet ? 360 : 236;
    double height = shape.tablet ? 480 : 484;
    double radius = shape.tablet ? 28 : (shape.edge_to_edge ? 40 : 34);
    // Centred on the canvas: a phone spans x 138 to 374 and y 14 to 498, a tablet x 76 to 436 and
    // y 16 to 496.
    Box outline { (side - width) / 2, (side - height) / 2, (side + width) / 2, (side + height) / 2, radius };
    // The 4 pixels left uncovered around the case show as the darker rim.
    Box case_box = outline.inset(4, radius - 4);
    double bezel = shape.edge_to_edge ? 10 : (shape.tablet ? 22 : 14);
    // The same bar is used above and below. The older phone's 62 puts its screen at y 80 to 432
    // and leaves room for the button.
    double top = shape.edge_to_edge || shape.tablet ? bezel : 62;
    // The edge-to-edge radius loses 14, the 4 of the rim and the 10 of the bezel, so the screen's
    // corners follow the outline's.
    Box screen { case_box.x0 + bezel, case_box.y0 + top, case_box.x1 - bezel, case_box.y1 - top,
        shape.edge_to_edge ? radius - 14 : 4 };

    Canvas canvas;
    Color edge = mix(body, Color { 0, 0, 0, 1 }, 0.45);
    canvas.paint(
        [&](double x, double y) { return outline.contains(x, y); }, [&](double, double) { return edge; });
    canvas.paint([&](double x, double y) { return case_box.contains(x, y); },
        [&](double, double y) {
            // Runs from the plain body colour at the top to nearly a quarter of the way to white
            // at the bottom.
            return mix(body, mix(body, Color { 1, 1, 1, 1 }, 0.25), (y - case_box.y0) / height);
        });
    Color glass { 0.04, 0.04, 0.05, 1 };
    canvas.paint(
        [&](double x, double y) { return screen.contains(x, y); }, [&](double, double) { return glass; });
    if (clear_screen) {
        Box inner = screen.inset(2, std::max(0.0, screen.radius - 2));
        canvas.clear([&](double x, double y) { return inner.contains(x, y); });
    } else {
        // Two pixels of glass stay visible around the picture on the screen.
        Box inner = screen.inset(2, std::max(0.0, screen.radius - 2));
        Color from = hex("3e2a47");
        Color to = hex("0f0e17");
        canvas.paint([&](double x, double y) { return inner.contains(x, y); },
            [&](double x, double y) {
                // The mean of the two fractions makes a diagonal: 0 at the top left, 1 at the
                // bottom right, 0.5 at the other corners.
                return mix(from, to,
                    ((y - inner.y0) / (inner.y1 - inner.y0) + (x - inner.x0) / (inner.x1 - inner.x0)) / 2);
            });
    }
    // An edge-to-edge tablet takes neither branch and gets no notch or button.
    if (shape.edge_to_edge && !shape.tablet) {
        // A radius of 11 is half the height of 22, so the ends are half circles.
        Box notch { side / 2.0 - 50, screen.y0, side / 2.0 + 50, screen.y0 + 22, 11 };
        canvas.paint(
            [&](double x, double y) { return notch.contains(x, y); }, [&](double, double) { return glass; });
    } else if (!shape.tablet) {
        double cx = side / 2.0;
        // Halfway between the screen and the case's lower edge: (432 + 494) / 2 = 463, so a button
        // of radius 18 covers y 445 to 481 and touches neither.
        double cy = (screen.y1 + case_box.y1) / 2;
        canvas.paint([&](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 18 * 18; },
            [&](double, double) { return edge; });
        // Covers all but the outer 3 pixels of the first disc, which remain as a ring.
        canvas.paint([&](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 15 * 15; },
            [&](double, double) {
                return mix(body, Color { 0, 0, 0, 1 }, 0.1);
            });
    }
    return canvas.rgba();
}

// libpng hands over the encoded bytes in pieces; the pointer is the string that encode()
// registered, which must live until the writing ends.
void write_png_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

// Needs exactly the layout rgba() returns, side * side * 4 bytes; the rows are read without a
// length check.
std::string encode(const std::vector<unsigned char>& rgba)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports later errors by jumping back to this setjmp, which then returns non-zero and
    // ends the program.
    if (!png || !info || setjmp(png_jmpbuf(png))) die("PNG encoding failed");
    png_set_write_fn(png, &out, write_png_bytes, nullptr);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (int y = 0; y < side; ++y)
        png_write_row(png, rgba.data() + y * side * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The build folder is the build's own: a picture is written in place.
void write_if_changed(const fs::path& path, const std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading through the buffer iterators leaves the stream's state alone, so `in` is false only
    // if the file did not open. A missing file is thus written even when `bytes` is empty.
    if (in && old == bytes) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing flushes the last bytes, so the check below also catches a disk that fills up at the
    // end.
    out.close();
    if (!out) die("cannot write " + path.string());
}

// Turns "/devices/NAME.png" into "NAME.png". A further slash is refused, so the result stays a
// plain name directly in the output folder, and so is "/devices/.png", which has no name.
std::string picture_name(const std::string& request_path)
{
    constexpr std::string_view prefix = "/devices/";
    if (!request_path.starts_with(prefix) || !request_path.ends_with(".png")
        || request_path.find('/', prefix.size()) != std::string::npos
        || request_path.size() <= prefix.size() + 4)
        die("unexpected picture path " + request_path);
    return request_path.substr(prefix.size());
}

} // namespace

int main(int argc, char** argv)
{
    fs::path catalog_path;
    fs::path output;
    std::vector<std::string> extras;
    // Arguments are read as name and value pairs. A repeated --catalog or --output replaces the
    // earlier one, while --extra adds up.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--catalog")
            catalog_path = argv[i + 1];
        else if (arg == "--output")
            output = argv[i + 1];
        else if (arg == "--extra")
            extras.emplace_back(argv[i + 1]);
        else
            die("unknown argument " + arg);
    }
    if (catalog_path.empty() || output.empty()) die("usage: --catalog FILE --output DIR");
    std::ifstream in(catalog_path);
    // With exceptions off, a file that is missing or not JSON comes back as a discarded value,
    // handled below.
    auto catalog = nlohmann::json::parse(in, nullptr, false);
    if (catalog.is_discarded() || !catalog.is_object()) die("cannot read " + catalog_path.string());
    fs::create_directories(output);

    std::map<std::string, std::string> pictures; // name -> bytes
    // Many variants share a shape and a colour: each look is drawn once.
    std::map<std::tuple<bool, bool, std::string, bool>, std::string> drawn;
    for (const auto& [product_type, entry] : catalog.items()) {
        bool tablet = product_type.starts_with("iPad");
        for (const auto& variant : entry.at("variants")) {
            std::string normal = variant.at("normalImage").get<std::string>();
            std::string clear = variant.at("clearImage").get<std::string>();
            // A clear picture with its own path marks the model as edge to edge; older models name
            // one path twice.
            Shape shape { tablet, clear != normal };
            std::string color_id = variant.at("colorId").get<std::string>();
            for (const auto& [path, is_clear] :
                { std::pair { normal, false }, std::pair { clear, clear != normal } }) {
                std::string name = picture_name(path);
                // The first variant to name a picture decides its look. This also skips the second
                // pair when both paths are the same.
                if (pictures.contains(name)) continue;
                // Holds everything draw() depends on; a new input to the drawing must join the
                // key, or variants would share the wrong picture.
                auto key = std::tuple { shape.tablet, shape.edge_to_edge, color_id, is_clear };
                auto found = drawn.find(key);
                if (found == drawn.end())
                    found = drawn.emplace(key, encode(draw(shape, case_color(color_id), is_clear))).first;
                pictures[name] = found->second;
            }
        }
    }
    // Pictures the page names beside the catalogue's: edge-to-edge phones.
    for (const auto& extra : extras) {
        std::string name = picture_name(extra);
        // Runs after the catalogue, so a picture named there keeps its own shape and colour.
        if (!pictures.contains(name))
            pictures[name] = encode(draw(Shape { false, true }, case_color("default"), false));
    }
    // Writing waits until every path has been accepted, so a bad one ends the run before any
    // picture is touched.
    for (const auto& [name, bytes] : pictures)
        write_if_changed(output / name, bytes);
    std::printf("quarnel-draw-devices: %zu pictures\n", pictures.size());
    return 0;
}
