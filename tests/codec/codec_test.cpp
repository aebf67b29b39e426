// The picture codec on its own: a file read by position decodes to exactly
// the pixels of the same bytes in memory (whole, cut short, progressive), the
// formats are told by their leading bytes, and each failure keeps its kind.
#include "codec/decoders.h"
#include "codec/encoders.h"

#include "core/handles.h"
#include "platform/files/descriptors.h"
#include "platform/files/regular_files.h"
#include "support/temp_home.h"
#include "support/test_pictures.h"

#include <gtest/gtest.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

constexpr codec::SizeLimit bytes_limit { codec::SizeLimit::Kind::Bytes, 64ull << 20 };

// Fills width * height * 3 bytes with a repeatable pattern, so two calls give the same picture.
// Widening the width first makes the product a size_t. For i = 40 the value is 280 ^ 1 = 281,
// which the cast reduces to 25.
std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> rgb(std::size_t { width } * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 5));
    return rgb;
}

// Returns a view, not a copy: the string must outlive each source built on it.
std::span<const std::byte> bytes_of(const std::string& text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

struct Decoded {
    codec::ImageResult<void> result;
    codec::Image image;
};

// Runs one JPEG decode into a fresh sink. The image is taken whether or not decoding succeeded, so
// callers check result before they look at the pixels. A fit_box of 0 leaves the picture at its
// full size.
Decoded decode(codec::ByteSource source, std::uint32_t fit_box = 0)
{
    codec::WholeImage sink;
    std::uint8_t orientation = 1;
    Decoded decoded;
    decoded.result = codec::decode_jpeg(
        source, sink, { codec::JpegPixels::AsStored, bytes_limit, fit_box, true }, orientation);
    decoded.image = sink.take();
    return decoded;
}

} // namespace

TEST(Codec, AFileReadByPositionDecodesAsTheSameBytesInMemory)
{
    qt::TempHome home;
    struct Case {
        const char* name;
        bool progressive;
        std::size_t cut; // bytes dropped from the end (the decoder ends the picture itself)
        std::uint32_t fit_box;
    };
    // In the last row a box of 100 turns 640 x 480 into 160 x 120, a quarter. The next step down,
    // an eighth, would give 80 x 60 and fall below the box, so the result stays larger than the
    // box.
    const Case cases[] = {
        { "baseline", false, 0, 0 },
        { "progressive", true, 0, 0 },
        { "baseline cut short", false, 20000, 0 },
        { "progressive cut short", true, 20000, 0 },
        { "baseline at a DCT scale", false, 0, 100 },
    };
    auto whole = qt::rgb_jpeg(pattern(640, 480), 640, 480, 90, false);
    auto progressive = qt::rgb_jpeg(pattern(640, 480), 640, 480, 90, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy for each case, since the cut below shortens it and later rows need the full
        // picture.
        std::string bytes = c.progressive ? progressive : whole;
        // Leaves at least 1000 bytes after the cut. Without this, a picture smaller than the cut
        // would make the unsigned subtraction below wrap around to a huge size.
        ASSERT_GT(bytes.size(), c.cut + 1000);
        bytes.resize(bytes.size() - c.cut);
        auto path = home.root() / "picture.jpg";
        qt::write_file(path, bytes);
        auto fd = QZ_MUST(platform::open_regular(path));
        auto from_file = decode(codec::ByteSource::file(fd.get()), c.fit_box);
        auto in_memory = decode(codec::ByteSource::memory(bytes_of(bytes)), c.fit_box);
        // Holds for the shortened files too: a missing end is no failure, and the picture keeps
        // its full width.
        ASSERT_TRUE(from_file.result);
        ASSERT_TRUE(in_memory.result);
        EXPECT_EQ(from_file.image.width, c.fit_box ? 160u : 640u);
        EXPECT_EQ(from_file.image.width, in_memory.image.width);
        EXPECT_EQ(from_file.image.height, in_memory.image.height);
        EXPECT_TRUE(from_file.image.pixels == in_memory.image.pixels);
    }
}

TEST(Codec, FormatsAreToldByTheirLeadingBytes)
{
    struct Case {
        std::string head;
        bool png, jpeg, jpeg_marker, tiff, heif;
    };
    // Heads with zero bytes pass an explicit length, because construction from a plain literal
    // stops at the first zero: the TIFF head would lose its last byte and the HEIF one would be
    // empty. The HEIF literals are split after \x18 because the f of ftyp is a hex digit and would
    // be read into the escape. Two JPEG bytes set jpeg but not jpeg_marker, and ftyp with another
    // brand is not HEIF.
    const Case cases[] = {
        { std::string("\x89PNG\r\n\x1a\n", 8), true, false, false, false, false },
        { "\xff\xd8\xff\xe0", false, true, true, false, false },
        { "\xff\xd8", false, true, false, false, false },
        { std::string("II*\0", 4), false, false, false, true, false },
        { std::string("MM\0*", 4), false, false, false, true, false },
        { std::string("\0\0\0\x18"
                      "ftypheic",
              12),
            false, false, false, false, true },
        { std::string("\0\0\0\x18"
                      "ftypqt  ",
              12),
            false, false, false, false, false },
        { "", false, false, false, false, false },
    };
    for (const auto& c : cases) {
        auto sniffed = codec::sniff_format(bytes_of(c.head));
        EXPECT_EQ(sniffed.png, c.png);
        EXPECT_EQ(sniffed.jpeg, c.jpeg);
        EXPECT_EQ(sniffed.jpeg_marker, c.jpeg_marker);
        EXPECT_EQ(sniffed.tiff, c.tiff);
        EXPECT_EQ(sniffed.heif, c.heif);
    }
}

TEST(Codec, FailuresKeepTheirKind)
{
    qt::TempHome home;
    // Sizes against both kinds of bound.
    constexpr codec::SizeLimit pixels { codec::SizeLimit::Kind::Pixels, 100 };
    EXPECT_EQ(codec::check_size(pixels, 0, 5, 3).error().fault, codec::ImageFault::NoPixels);
    // 10 x 11 is 110 pixels against a bound of 100, while 10 x 10 meets it exactly and passes, so
    // the bound is inclusive. The three channels do not count here.
    EXPECT_EQ(codec::check_size(pixels, 10, 11, 3).error().fault, codec::ImageFault::TooLarge);
    EXPECT_TRUE(codec::check_size(pixels, 10, 10, 3));
    constexpr codec::SizeLimit bytes { codec::SizeLimit::Kind::Bytes, 300 };
    // Under a byte bound the channels do count: 10 x 10 x 3 is exactly 300 and passes, a fourth
    // channel makes 400 and fails.
    EXPECT_TRUE(codec::check_size(bytes, 10, 10, 3));
    auto over = codec::check_size(bytes, 10, 10, 4);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().width, 10u);

    // The decoder's own words, with the format.
    std::string garbage = "\xff\xd8\xff\x01 not a picture";
    // The text begins with a valid JPEG marker, so the failure comes from decoding what follows
    // it.
    auto broken = decode(codec::ByteSource::memory(bytes_of(garbage)));
    ASSERT_FALSE(broken.result);
    EXPECT_EQ(broken.result.error().fault, codec::ImageFault::Decoder);
    EXPECT_EQ(broken.result.error().format, codec::ImageFormat::Jpeg);
    EXPECT_FALSE(broken.result.error().detail.empty());

    // A file that cannot be read keeps the system's error (a folder opened
    // as a file reads with EISDIR).
    auto folder = QZ_MUST(platform::open_folder(home.root()));
    auto source = codec::ByteSource::file(folder.get());
    auto read = codec::read_whole(source, 1 << 20);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().fault, codec::ImageFault::System);
    EXPECT_TRUE(read.error().system.is(EISDIR));

    // A whole read past its bound stops there.
    auto path = home.root() / "big.heic";
    // 5000 bytes against a bound of 4096. The content is no picture, which does not matter because
    // read_whole fails on length alone.
    qt::write_file(path, std::string(5000, 'x'));
    auto fd = QZ_MUST(platform::open_regular(path));
    auto bounded = codec::ByteSource::file(fd.get());
    auto past = codec::read_whole(bounded, 4096);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().fault, codec::ImageFault::SourceTooLarge);
    EXPECT_EQ(past.error().limit, 4096u);
}

TEST(Codec, PngRoundTripsThroughItsEncoder)
{
    std::vector<std::uint8_t> rgba(7 * 5 * 4);
    // Values wrap at 256, so i = 20 gives 260, stored as 4. PNG is lossless, which is why the
    // decoded bytes can be compared exactly with these.
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(i * 13);
    auto png = codec::encode_png(7, 5, rgba);
    ASSERT_TRUE(png);
    // The source views the encoded bytes, so png has to stay alive until decoding is done.
    auto source = codec::ByteSource::memory(*png);
    codec::WholeImage sink;
    ASSERT_TRUE(codec::decode_png(source, sink, { codec::PngPixels::Rgba, bytes_limit }));
    auto image = sink.take();
    EXPECT_EQ(image.width, 7u);
    EXPECT_EQ(image.channels, 4u);
    EXPECT_TRUE(image.pixels == rgba);
    // 7 x 5 RGBA needs 140 bytes and gets 10; the encoder has to report the mismatch instead of
    // reading past the span.
    EXPECT_EQ(codec::encode_png(7, 5, std::span(rgba).first(10)).error().fault, codec::ImageFault::Decoder);
}
