// Raw device bitmaps to PNG, read back with libpng through the image module.
#include "device/services/images/images.h"
#include "device/services/wallpaper/cpbitmap.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::services;

namespace {

// A bitmap as devices write it: rows of `stride` BGRA pixels (pixel (x, y)
// holds x, y, x + y and 0x80 + x % 8, so padding shows), then a 24-byte
// trailer with the width at -20 and the height at -16.
std::vector<std::byte> bitmap(std::uint32_t width, std::uint32_t height, std::uint32_t stride)
{
    // The stride counts pixels, not bytes, hence the factor 4. A 13 x 5 picture with a stride of
    // 16 takes 16 * 5 * 4 + 24 = 344 bytes.
    std::vector<std::byte> bytes(std::size_t(stride) * height * 4 + 24);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < stride; ++x) {
            std::byte* pixel = bytes.data() + (std::size_t(y) * stride + x) * 4;
            // Alpha within the picture lies between 0x80 and 0x87, so a padding pixel of 0xee that
            // slips in through a wrong stride cannot pass for a real one.
            bool padding = x >= width;
            pixel[0] = std::byte(padding ? 0xee : x & 0xff);
            pixel[1] = std::byte(padding ? 0xee : y & 0xff);
            pixel[2] = std::byte(padding ? 0xee : (x + y) & 0xff);
            pixel[3] = std::byte(padding ? 0xee : 0x80 + x % 8);
        }
    // Writes the value with its lowest byte first, at an offset counted back from the end: 1943
    // (0x0797) becomes 97 07 00 00.
    auto store = [&](std::size_t from_end, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[bytes.size() - from_end + i] = std::byte((value >> (8 * i)) & 0xff);
    };
    store(20, width);
    store(16, height);
    return bytes;
}

// Returns void because ASSERT needs that. A failed ASSERT leaves only this function, so the caller
// goes on with its next case.
void expect_picture(const std::vector<std::byte>& png, std::uint32_t width, std::uint32_t height)
{
    auto image = images::decode_image(png);
    ASSERT_TRUE(image) << image.error().text();
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = image->pixels.data() + (std::size_t(y) * width + x) * 4;
            // The decoded image is RGBA, so the first and third bytes change places: pixel (3, 1)
            // is stored as 3, 1, 4, 0x83 and has to come back as 4, 1, 3, 0x83.
            std::array<std::uint8_t, 4> expected { std::uint8_t((x + y) & 0xff), std::uint8_t(y & 0xff),
                std::uint8_t(x & 0xff), std::uint8_t(0x80 + x % 8) };
            ASSERT_EQ((std::array<std::uint8_t, 4> { p[0], p[1], p[2], p[3] }), expected) << x << "," << y;
        }
}

} // namespace

TEST(Cpbitmap, DecodesRowsWithTheirOwnPadding)
{
    struct Case {
        const char* name;
        std::uint32_t width, height, stride;
    };
    // The stride is not stored in the file, so the decoder has to find it from the size. 99 has no
    // padding, 13 is rounded up to 16, and 1943 is rounded up to 1952, a multiple of 32.
    const Case cases[] = {
        { "Unpadded99x2", 99, 2, 99 },
        { "RealWallpaper1943x2591", 1943, 2591, 1952 },
        { "EightPixelRows", 13, 5, 16 },
        { "OnePixel", 1, 1, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto png = wallpaper::decode_cpbitmap(bitmap(c.width, c.height, c.stride));
        ASSERT_TRUE(png) << png.error().text();
        expect_picture(*png, c.width, c.height);
    }
}

TEST(Cpbitmap, RefusesWhatIsNoBitmap)
{
    // Takes a valid 1 x 1 bitmap of 28 bytes and overwrites only its size fields, so the size is
    // the one thing that can be refused.
    auto with_size = [](std::uint32_t width, std::uint32_t height) {
        std::vector<std::byte> bytes = bitmap(1, 1, 1);
        for (int i = 0; i < 4; ++i) {
            bytes[bytes.size() - 20 + i] = std::byte((width >> (8 * i)) & 0xff);
            bytes[bytes.size() - 16 + i] = std::byte((height >> (8 * i)) & 0xff);
        }
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        const char* error;
    };
    // 23 bytes is one less than the trailer alone. The 10 x 10 picture passes the size limits but
    // would need at least 400 bytes of pixels, so it fails only in the search for a stride.
    const Case cases[] = {
        { "TooShort", std::vector<std::byte>(23), "cpbitmap verisi çok kısa (minimum 24 bayt gerekli)" },
        { "ZeroWidth", with_size(0, 5), "Geçersiz cpbitmap boyutları: 0x5" },
        { "TooHigh", with_size(3, 10001), "Geçersiz cpbitmap boyutları: 3x10001" },
        { "RowsLongerThanTheData", with_size(10, 10),
            "cpbitmap piksel arabelleği çözümlenemedi (veri boyutu satır hizalamasına uymuyor)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto png = wallpaper::decode_cpbitmap(c.bytes);
        ASSERT_FALSE(png);
        EXPECT_EQ(png.error().text(), c.error);
    }
}

TEST(Cpbitmap, FallsBackToTheCoarsestFittingAlignment)
{
    // 24 bytes holding a 1 x 1 picture: the rows of alignment 4 fit, none fills exactly.
    std::vector<std::byte> bytes(24);
    // With 24 bytes in all, the trailer starts at offset 0 and the pixel lies in its first 4
    // bytes, which hold neither size field.
    bytes[0] = std::byte(0x10);
    bytes[1] = std::byte(0x20);
    bytes[2] = std::byte(0x30);
    bytes[3] = std::byte(0x80);
    // Offsets 4 and 8 are 20 and 16 bytes from the end: the width and the height, both 1.
    bytes[4] = std::byte(1);
    bytes[8] = std::byte(1);
    // The third argument is the whole length, trailer included. A row of 4 pixels takes 16 of the
    // 24 bytes, while one of 8 would take 32.
    EXPECT_EQ(wallpaper::cpbitmap_stride(1, 1, 24), 4u);
    auto png = wallpaper::decode_cpbitmap(bytes);
    ASSERT_TRUE(png) << png.error().text();
    auto image = images::decode_image(*png);
    ASSERT_TRUE(image);
    // Blue and red are swapped, and the half-transparent alpha leaves the colour values unscaled.
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t> { 0x30, 0x20, 0x10, 0x80 }));
}
