/*
 * Encodes test images in memory and returns the file's bytes in a string. The quadrant images
 * share one pixel painter, which takes an order saying which upright colour each stored quadrant
 * shows; the JPEG path pairs that order with a matching EXIF tag, while the HEIC path uses the
 * upright order. The PNG path fills its pixels from a fixed-seed generator instead. Pixel buffers
 * are tightly packed rows, top row first.
 */
#include "test_pictures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <libheif/heif.h>
#include <png.h>
#include <stdexcept>
#include <vector>
// jpeglib.h needs the declarations of stdio.h before it.
#include <jpeglib.h>

namespace quarnel::testing {

namespace {

// Which upright quadrant each stored quadrant shows (top left, top right,
// bottom left, bottom right), as the EXIF orientations define the stored
// rows and columns: 2 mirrors, 3 turns half round, 6 stores the picture
// turned a quarter anticlockwise (its first row is the upright right edge,
// top to bottom), 8 a quarter clockwise, 5 and 7 transpose.
constexpr int stored_quadrants[9][4] = {
    { 0, 1, 2, 3 }, // no EXIF
    { 0, 1, 2, 3 },
    { 1, 0, 3, 2 },
    { 3, 2, 1, 0 },
    { 2, 3, 0, 1 },
    { 0, 2, 1, 3 },
    { 1, 3, 0, 2 },
    { 3, 1, 2, 0 },
    { 2, 0, 3, 1 },
};

// Paints each pixel with the colour of its quadrant as mapped by `order`. In a 4 x 2 picture,
// pixel (3, 0) lies in stored quadrant 1; with the order for orientation 6 that shows upright
// quadrant 3, and its bytes start at offset 9. With an odd size the spare row or column falls to
// the bottom or right half.
std::vector<std::uint8_t> quadrants(std::uint32_t width, std::uint32_t height, const int (&order)[4])
{
    std::vector<std::uint8_t> pixels(std::size_t { width } * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            int quadrant = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
            const Rgb& colour = quadrant_colours[static_cast<std::size_t>(order[quadrant])];
            std::copy(colour.begin(), colour.end(), pixels.begin() + (std::size_t { y } * width + x) * 3);
        }
    return pixels;
}

// Builds a 44-byte segment body: the 6-byte EXIF mark, then a TIFF block holding one directory of
// two 12-byte entries. Offsets count from the byte-order mark, not from the start of the string.
std::string exif_segment(int orientation, bool big_endian)
{
    // 0x0112 becomes 01 12 in big-endian order and 12 01 in little-endian; put32 orders its two
    // halves the same way.
    auto put16 = [&](std::string& out, unsigned value) {
        char a = static_cast<char>(value >> 8), b = static_cast<char>(value & 0xFF);
        out += big_endian ? std::string { a, b } : std::string { b, a };
    };
    auto put32 = [&](std::string& out, std::uint32_t value) {
        if (big_endian) {
            put16(out, value >> 16);
            put16(out, value & 0xFFFF);
        } else {
            put16(out, value & 0xFFFF);
            put16(out, value >> 16);
        }
    };
    // The length is given because the literal holds NULs; without it the string would stop after
    // "Exif".
    std::string out("Exif\0\0", 6);
    out += big_endian ? "MM" : "II";
    put16(out, 42);
    // The directory starts right after the 8-byte header (2 + 2 + 4).
    put32(out, 8);
    put16(out, 2); // two entries: ImageDescription first, then Orientation
    put16(out, 0x010E);
    put16(out, 2);
    // Four bytes, "cam" with its NUL, fit in the entry's value field, so the text stands there
    // itself and not an offset to it.
    put32(out, 4);
    out += "cam";
    out += '\0';
    put16(out, 0x0112);
    put16(out, 3);
    put32(out, 1);
    // A 16-bit value takes the first two bytes of the four-byte field in both byte orders; the
    // zeros after it fill the field.
    put16(out, static_cast<unsigned>(orientation));
    put16(out, 0);
    put32(out, 0);
    return out;
}

} // namespace

// `rgb` must hold width x height x 3 bytes. libjpeg's standard error handler ends the program on a
// fatal error, so such a failure does not come back to the caller.
std::string rgb_jpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
    int quality, bool progressive, std::string_view app1)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set before; quality and
    // progression adjust the defaults and must follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg accepts a marker only between the start of compression and the first scanline.
    if (!app1.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
            static_cast<unsigned>(app1.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row[]
            = { const_cast<JSAMPLE*>(rgb.data()) + std::size_t { cinfo.next_scanline } * width * 3 };
        jpeg_write_scanlines(&cinfo, row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer and size are final only after jpeg_finish_compress. The memory belongs to the
    // caller, not to cinfo, so it outlives the destroy call and is freed here.
    std::string jpeg(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return jpeg;
}

std::string oriented_quadrant_jpeg(
    std::uint32_t width, std::uint32_t height, int orientation, bool big_endian)
{
    if (orientation < 0 || orientation > 8) throw std::invalid_argument("orientation");
    // Orientations 5 to 8 swap the sides: an upright 40 x 20 picture with orientation 6 is stored
    // as 20 x 40.
    bool turned = orientation >= 5;
    std::uint32_t stored_width = turned ? height : width;
    std::uint32_t stored_height = turned ? width : height;
    auto pixels = quadrants(stored_width, stored_height, stored_quadrants[orientation]);
    return rgb_jpeg(pixels, stored_width, stored_height, 95, false,
        orientation != 0 ? exif_segment(orientation, big_endian) : std::string());
}

std::string quadrant_heic(std::uint32_t width, std::uint32_t height)
{
    auto check = [](heif_error error) {
        if (error.code != heif_error_Ok) throw std::runtime_error(error.message);
    };
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    check(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder));
    check(heif_encoder_set_lossy_quality(encoder, 95));
    heif_image* image = nullptr;
    check(heif_image_create(static_cast<int>(width), static_cast<int>(height), heif_colorspace_RGB,
        heif_chroma_interleaved_RGB, &image));
    check(heif_image_add_plane(
        image, heif_channel_interleaved, static_cast<int>(width), static_cast<int>(height), 8));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    auto pixels = quadrants(width, height, stored_quadrants[1]);
    // libheif may pad its rows, so the plane advances by stride while the source advances by width
    // x 3; one single copy would skew the picture.
    for (std::uint32_t y = 0; y < height; ++y)
        std::copy_n(
            pixels.data() + std::size_t { y } * width * 3, width * 3, plane + std::size_t { y } * stride);
    check(heif_context_encode_image(context, image, encoder, nullptr, nullptr));
    heif_encoder_release(encoder);
    heif_image_release(image);
    std::string bytes;
    heif_writer writer {};
    writer.writer_api_version = 1;
    // libheif hands over the file through this callback; each piece is appended to the string
    // passed as `target`.
    writer.write = [](heif_context*, const void* data, size_t size, void* target) {
        static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
        return heif_error { heif_error_Ok, heif_suberror_Unspecified, "" };
    };
    heif_error written = heif_context_write(context, &writer, &bytes);
    heif_context_free(context);
    check(written);
    return bytes;
}

std::string noise_png(std::uint32_t width, std::uint32_t height, bool grey, int depth, bool interlaced)
{
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this setjmp, which then returns non-zero, so a
    // failing call below ends in this branch.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot write a PNG");
    }
    png_set_write_fn(
        png, &bytes,
        [](png_structp writer, png_bytep data, png_size_t size) {
            static_cast<std::string*>(png_get_io_ptr(writer))
                ->append(reinterpret_cast<const char*>(data), size);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, depth, grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
        interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t samples = std::size_t { width } * (grey ? 1 : 3);
    // A 5 x 4 RGB picture has 15 bytes a row and 60 in all; in 16-bit grey it has 10 a row and 40
    // in all.
    const std::size_t sample_bytes = depth == 16 ? 2 : 1;
    std::vector<png_byte> pixels(samples * sample_bytes * height);
    std::uint32_t state = 2463534242u; // xorshift32: the same noise every time
    for (auto& byte : pixels) {
        // Xorshift never leaves zero, so the starting state must not be zero.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<png_byte>(state >> 24);
    }
    // png_write_image needs all rows at once, as it goes over them again for each Adam7 pass. The
    // pointers lead into `pixels`, which must not be resized from here on.
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y)
        rows[y] = pixels.data() + std::size_t { y } * samples * sample_bytes;
    png_set_interlace_handling(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

} // namespace quarnel::testing
