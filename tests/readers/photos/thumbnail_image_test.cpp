// Decoding, fitting and encoding camera-roll pictures, on files the backup
// generator writes in their real formats (its JPEG blocks are each of one
// colour, so the colours that come back are known).
#include "readers/photos/thumbnail_image.h"

#include "support/generated_backups_suite.h"
#include "support/test_pictures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::readers::photos;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

class ThumbnailImage : public qt::GeneratedBackupsSuite<ThumbnailImage> {
public:
    static nlohmann::json tree()
    {
        nlohmann::json media = nlohmann::json::array();
        auto add = [&](const char* name, nlohmann::json image) {
            media.push_back({ { "path", std::string("Media/DCIM/100APPLE/") + name }, { "image", image } });
        };
        add("wide.jpg", { { "format", "jpeg" }, { "width", 1000 }, { "height", 500 } });
        add("grey.jpg", { { "format", "jpeg" }, { "width", 100 }, { "height", 50 }, { "grey", true } });
        add("tall.png", { { "format", "png" }, { "width", 300 }, { "height", 600 } });
        add("alpha.png", { { "format", "png" }, { "width", 120 }, { "height", 80 }, { "mode", "rgba" } });
        add("deep.png",
            { { "format", "png" }, { "width", 40 }, { "height", 40 }, { "mode", "greya" }, { "depth", 16 } });
        add("huge.png",
            { { "format", "png" }, { "width", 20000 }, { "height", 20000 }, { "headerOnly", true } });
        add("huge.jpg",
            { { "format", "jpeg" }, { "width", 20000 }, { "height", 20000 }, { "headerOnly", true } });
        add("photo.heic", { { "format", "heic" } });
        add("anim.gif", { { "format", "gif" } });
        add("clip.mov", { { "format", "mov" } });
        return { { "apps", { { { "app", "cameraroll" }, { "media", media } } } } };
    }

protected:
    // The stored file of the picture of that name.
    static fs::path source(const std::string& name)
    {
        for (const auto& file : s_backups->backups.front().files)
            if (file.stored && fs::path(file.relative_path).filename() == name) return file.stored_path;
        throw std::out_of_range("no generated picture " + name);
    }
};

} // namespace

TEST_F(ThumbnailImage, FitsIntoTheBox)
{
    struct Case {
        std::uint32_t width, height, fit_width, fit_height;
    };
    const Case cases[] = {
        { 1000, 500, 400, 200 },
        { 300, 600, 200, 400 },
        { 100, 50, 400, 200 },
        { 120, 80, 400, 267 },
        { 1, 5000, 1, 400 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(fit_dimensions(c.width, c.height), std::pair(c.fit_width, c.fit_height));
    }
}

TEST_F(ThumbnailImage, AveragesTheAreaEachOutputPixelCovers)
{
    // Grey pictures whose averages are worked out by hand: 2 x 2 blocks;
    // three columns into two, each output covering one and a half (0 and
    // half of 90; half of 90 and 180); one pixel enlarged to three.
    struct Case {
        std::uint32_t width, height;
        std::vector<std::uint8_t> pixels;
        std::uint32_t out_width, out_height;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        { 4, 2, { 0, 100, 10, 30, 200, 100, 50, 70 }, 2, 1, { 100, 40 } },
        { 3, 1, { 0, 90, 180 }, 2, 1, { 30, 150 } },
        { 1, 1, { 77 }, 3, 1, { 77, 77, 77 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        Image source { c.width, c.height, 1, c.pixels };
        Image out = resample_area_average(source, c.out_width, c.out_height);
        EXPECT_EQ(std::pair(out.width, out.height), std::pair(c.out_width, c.out_height));
        EXPECT_EQ(out.pixels, c.expected);
    }
}

TEST_F(ThumbnailImage, RendersPngAndJpegIntoTheBox)
{
    struct Case {
        const char* name;
        std::uint32_t width, height, channels;
    };
    const Case cases[] = {
        { "wide.jpg", 400, 200, 3 },
        { "grey.jpg", 400, 200, 1 },
        { "tall.png", 200, 400, 3 },
        { "alpha.png", 400, 267, 3 },
        { "deep.png", 400, 400, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rendered = render_thumbnail(source(c.name));
        ASSERT_TRUE(rendered) << rendered.error().text();
        // Decode what was written, as a viewer would.
        fs::path written = s_home->root() / (std::string(c.name) + ".thumb.jpg");
        qt::write_file(written, *rendered);
        auto back = decode_image_file(written);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back->width, c.width);
        EXPECT_EQ(back->height, c.height);
        EXPECT_EQ(back->channels, c.channels);
    }
}

TEST_F(ThumbnailImage, KeepsTheColoursOfTheSource)
{
    // The generator's block at (x, y) has the colour (7x, 5y, 3(x+y)) mod 256;
    // the thumbnail's pixel at (0, 0) averages the first 2.5 x 2.5 source
    // pixels, all of block (0, 0), black.
    auto rendered = render_thumbnail(source("wide.jpg"));
    ASSERT_TRUE(rendered);
    fs::path written = s_home->root() / "colour.jpg";
    qt::write_file(written, *rendered);
    auto back = decode_image_file(written);
    ASSERT_TRUE(back);
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(back->pixels[c], 8) << c;
}

TEST_F(ThumbnailImage, RefusesOtherFormatsAndHugeHeaders)
{
    struct Case {
        const char* name;
        const char* error;
    };
    const Case cases[] = {
        { "anim.gif", "not a PNG, JPEG or HEIF file" },
        { "clip.mov", "not a PNG, JPEG or HEIF file" },
        { "huge.png", "image of 20000x20000 needs more than 536870912 bytes" },
        { "huge.jpg", "image of 20000x20000 needs more than 536870912 bytes" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_image_file(source(c.name));
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().text(), c.error);
    }
    auto folder = decode_image_file(s_home->root());
    ASSERT_FALSE(folder);
    // A file that begins like a HEIC file but holds nothing more is the
    // HEIF decoder's to refuse.
    auto heic = decode_image_file(source("photo.heic"));
    ASSERT_FALSE(heic);
    EXPECT_TRUE(heic.error().text().starts_with("HEIF: ")) << heic.error().text();
}

namespace {

// The colour at (x, y) of a decoded picture.
qt::Rgb pixel_at(const Image& image, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* at = image.pixels.data() + (std::size_t { y } * image.width + x) * image.channels;
    return { at[0], at[1], at[2] };
}

// The thumbnail, decoded again, shows the upright quadrant picture.
void expect_upright_quadrants(const Result<std::string>& rendered, const fs::path& scratch)
{
    ASSERT_TRUE(rendered) << rendered.error().text();
    qt::write_file(scratch, *rendered);
    auto back = decode_image_file(scratch);
    ASSERT_TRUE(back) << back.error().text();
    ASSERT_EQ(std::pair(back->width, back->height), std::pair(400u, 200u));
    const std::pair<std::uint32_t, std::uint32_t> centres[]
        = { { 100, 50 }, { 300, 50 }, { 100, 150 }, { 300, 150 } };
    for (std::size_t q = 0; q < 4; ++q) {
        SCOPED_TRACE(::testing::Message() << "quadrant " << q);
        qt::Rgb got = pixel_at(*back, centres[q].first, centres[q].second);
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], qt::quadrant_colours[q][c], 40) << "channel " << c;
    }
}

} // namespace

TEST_F(ThumbnailImage, StandsEveryExifOrientationUpright)
{
    // Orientation 0: no EXIF segment at all. Odd orientations are written
    // little-endian, even ones big-endian: both byte orders are read.
    for (int orientation = 0; orientation <= 8; ++orientation) {
        SCOPED_TRACE(::testing::Message() << "orientation " << orientation);
        fs::path file = s_home->root() / fmt::format("oriented_{}.jpg", orientation);
        qt::write_file(file, qt::oriented_quadrant_jpeg(160, 80, orientation, orientation % 2 == 0));
        expect_upright_quadrants(render_thumbnail(file), s_home->root() / "oriented.thumb.jpg");
        std::string bytes = qt::read_file(file);
        expect_upright_quadrants(render_thumbnail(std::as_bytes(std::span(bytes.data(), bytes.size()))),
            s_home->root() / "oriented_bytes.thumb.jpg");
    }
}

TEST_F(ThumbnailImage, ReadsOnlyAWellFormedOrientation)
{
    struct Case {
        const char* name;
        std::string app1;
        std::uint8_t orientation;
    };
    std::string good("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
    const Case cases[] = {
        { "BigEndianSix", good, 6 },
        { "CutShort", good.substr(0, 24), 1 },
        { "NotExif", "Exig" + good.substr(4), 1 },
        { "OutOfRange", good.substr(0, 24) + std::string("\0\x09", 2) + good.substr(26), 1 },
        { "DirectoryPastTheEnd", good.substr(0, 10) + std::string("\x7f\0\0\0", 4) + good.substr(14), 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exif_orientation({ reinterpret_cast<const std::uint8_t*>(c.app1.data()), c.app1.size() }),
            c.orientation);
    }
}

TEST_F(ThumbnailImage, DecodesHeicFilesMadeByLibheif)
{
    std::string heic = qt::quadrant_heic(320, 160);
    fs::path file = s_home->root() / "made.heic";
    qt::write_file(file, heic);
    auto whole = decode_image_file(file);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(std::tuple(whole->width, whole->height, whole->channels), std::tuple(320u, 160u, 3u));
    expect_upright_quadrants(render_thumbnail(file), s_home->root() / "heic.thumb.jpg");
    expect_upright_quadrants(render_thumbnail(std::as_bytes(std::span(heic.data(), heic.size()))),
        s_home->root() / "heic_bytes.thumb.jpg");

    // The size the boxes declare is refused before any pixel is decoded:
    // 20000 x 20000 in the image's "ispe" box.
    auto ispe = heic.find("ispe");
    ASSERT_NE(ispe, std::string::npos);
    std::string huge = heic;
    huge.replace(ispe + 8, 8, std::string("\0\0\x4e\x20\0\0\x4e\x20", 8));
    auto refused = decode_image_bytes(std::as_bytes(std::span(huge.data(), huge.size())));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().text().starts_with("HEIF: ") || refused.error().text().starts_with("image of"))
        << refused.error().text();

    // A grid picture is allocated by its grid's description, not by its
    // "ispe": libheif's encoder describes a picture of a few tiles as a grid
    // in an "idat" box (version, flags, rows - 1, columns - 1, then width and
    // height in 16 bits). 65535 x 65535 there must be refused, not allocated.
    std::string small = qt::quadrant_heic(16, 16);
    auto idat = small.find("idat");
    ASSERT_NE(idat, std::string::npos) << "libheif wrote no grid";
    std::string grid = small;
    grid.replace(idat + 8, 4, std::string("\xff\xff\xff\xff", 4));
    auto refused_grid = decode_image_bytes(std::as_bytes(std::span(grid.data(), grid.size())));
    ASSERT_FALSE(refused_grid);
    EXPECT_TRUE(refused_grid.error().text().starts_with("HEIF: ")) << refused_grid.error().text();
}

TEST_F(ThumbnailImage, AveragesAnInterlacedPngAsThePlainOne)
{
    // The same pixels written interlaced and plain: the interlaced file is
    // averaged pass by pass, never held whole, and must give the same
    // thumbnail, and the same picture when decoded whole. 3 x 2 leaves
    // passes empty; 61 x 7 grey of 16 bits leaves some with one column.
    struct Case {
        std::uint32_t width, height;
        bool grey;
        int depth;
    };
    const Case cases[] = { { 1003, 517, false, 8 }, { 3, 2, false, 8 }, { 61, 7, true, 16 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << (c.grey ? " grey" : ""));
        auto plain = qt::noise_png(c.width, c.height, c.grey, c.depth, false);
        auto interlaced = qt::noise_png(c.width, c.height, c.grey, c.depth, true);
        ASSERT_NE(plain, interlaced);
        auto bytes = [](const std::string& text) { return std::as_bytes(std::span(text)); };
        auto plain_thumbnail = render_thumbnail(bytes(plain));
        auto interlaced_thumbnail = render_thumbnail(bytes(interlaced));
        ASSERT_TRUE(plain_thumbnail) << plain_thumbnail.error().text();
        ASSERT_TRUE(interlaced_thumbnail) << interlaced_thumbnail.error().text();
        EXPECT_TRUE(*plain_thumbnail == *interlaced_thumbnail);
        auto plain_image = decode_image_bytes(bytes(plain));
        auto interlaced_image = decode_image_bytes(bytes(interlaced));
        ASSERT_TRUE(plain_image && interlaced_image);
        EXPECT_EQ(std::pair(interlaced_image->width, interlaced_image->height), std::pair(c.width, c.height));
        EXPECT_TRUE(plain_image->pixels == interlaced_image->pixels);
    }
}
