// Decoding, fitting and encoding camera-roll pictures, on files the backup
// generator writes in their real formats (its JPEG blocks are each of one
// colour, so the colours that come back are known).
#include "readers/photos/thumbnail_image.h"

#include "support/generated_backups_suite.h"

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
        { "photo.heic", "not a PNG or JPEG file" },
        { "anim.gif", "not a PNG or JPEG file" },
        { "clip.mov", "not a PNG or JPEG file" },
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
}
