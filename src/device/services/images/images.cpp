/*
 * Converts between encoded pictures and plain RGBA rows on top of the shared codecs. decode_image
 * picks the decoder by signature, not by a file name or declared type, and passes the caller's
 * pixel limit to whichever decoder runs. PNG and TIFF results are taken over as they come, while
 * JPEG rows go through RgbaRows, which adds the alpha channel. Codec failures become this module's
 * own texts in decoding_failure.
 */
#include "device/services/images/images.h"

#include "codec/decoders.h"
#include "codec/encoders.h"

#include <cstring>
#include <fmt/format.h>
#include <string>

namespace quarnel::device::services::images {

namespace {

// The codec's failure in the words the live services have always used; a
// decoder's own text keeps its "PNG/JPEG/TIFF decoding error: " in front.
std::string decoding_failure(const codec::ImageError& error)
{
    switch (error.fault) {
    case codec::ImageFault::NoPixels:
    case codec::ImageFault::TooLarge:
        return fmt::format("image of {}x{} pixels is too large", error.width, error.height);
    case codec::ImageFault::CannotStart:
        return fmt::format("{} decoder could not start", codec::format_name(error.format));
    case codec::ImageFault::Decoder:
        return fmt::format("{} decoding error: {}", codec::format_name(error.format), error.detail);
    case codec::ImageFault::UnknownFormat:
    case codec::ImageFault::SourceTooLarge:
    case codec::ImageFault::System:
        break;
    }
    return "unsupported image format";
}

// Takes over the pixel buffer without copying it. Channels are not checked, so the image must
// already hold four per pixel.
RgbaImage rgba_of(codec::Image&& image)
{
    return RgbaImage { image.width, image.height, std::move(image.pixels) };
}

// Three channels become four, with opaque alpha.
class RgbaRows final : public codec::RowSink {
public:
    // Must run before any row arrives: it sizes the buffer and records the channel count that
    // pixels() checks. Widening to size_t before multiplying matters for large shapes: 40000 x
    // 40000 x 4 is 6,400,000,000, more than 32 bits hold.
    void begin(const codec::Image& shape) override
    {
        m_image.width = shape.width;
        m_image.height = shape.height;
        m_image.pixels.resize(std::size_t(shape.width) * shape.height * 4);
        m_channels = shape.channels;
    }
    // Writes part of a row. The source pixels are packed, but their targets may be spread out:
    // first 1, step 2 and count 3 fill columns 1, 3 and 5.
    void pixels(std::uint32_t y, std::uint32_t first, std::uint32_t step, std::uint32_t count,
        const std::uint8_t* from) override
    {
        // Rows below the picture and sources without exactly three channels are ignored, which
        // keeps the three-byte copy below valid.
        if (y >= m_image.height || m_channels != 3) return;
        std::uint8_t* out = m_image.pixels.data() + std::size_t(y) * m_image.width * 4;
        // Stops at the right edge even if count asks for more, so a row never spills into the next
        // one.
        for (std::uint32_t k = 0, x = first; k < count && x < m_image.width; ++k, x += step) {
            std::memcpy(out + std::size_t(x) * 4, from + std::size_t(k) * 3, 3);
            out[std::size_t(x) * 4 + 3] = 0xff;
        }
    }
    // Leaves the sink without its pixels; call it once, after decoding has finished.
    RgbaImage take() { return std::move(m_image); }

private:
    RgbaImage m_image;
    std::uint32_t m_channels = 0;
};

} // namespace

std::optional<ImageType> sniff_image_type(std::span<const std::byte> bytes)
{
    auto sniffed = codec::sniff_format(bytes);
    if (sniffed.png) return ImageType::Png;
    if (sniffed.jpeg_marker) return ImageType::Jpeg;
    if (sniffed.tiff) return ImageType::Tiff;
    return std::nullopt;
}

std::string_view mime_type(ImageType type)
{
    switch (type) {
    case ImageType::Png:
        return "image/png";
    case ImageType::Jpeg:
        return "image/jpeg";
    case ImageType::Tiff:
        return "image/tiff";
    }
    return "application/octet-stream";
}

Result<std::vector<std::byte>> encode_png(const RgbaImage& image)
{
    // Checked first because the encoder gets the size and the buffer separately. A 2 x 3 picture
    // must bring exactly 24 bytes.
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return fail("PNG encoding error: pixel buffer does not match the size");
    auto encoded = codec::encode_png(image.width, image.height, image.pixels);
    if (encoded) return std::move(*encoded);
    if (encoded.error().fault == codec::ImageFault::CannotStart)
        return fail("PNG encoding error: the encoder could not start");
    return fail(encoded.error().detail);
}

Result<RgbaImage> decode_image(std::span<const std::byte> bytes, std::uint64_t max_pixels)
{
    auto type = sniff_image_type(bytes);
    if (!type) return fail("unsupported image format");
    // The limit is on width times height, not on bytes; each pixel takes four bytes in the result.
    const codec::SizeLimit limit { codec::SizeLimit::Kind::Pixels, max_pixels };
    auto source = codec::ByteSource::memory(bytes);
    switch (*type) {
    case ImageType::Png: {
        codec::WholeImage sink;
        auto decoded
            = codec::decode_png(source, sink, { codec::PngPixels::Rgba, limit, "truncated PNG data" });
        if (!decoded) return fail(decoding_failure(decoded.error()));
        return rgba_of(sink.take());
    }
    case ImageType::Jpeg: {
        // The decoder is asked for RGB, which is the three-channel input that RgbaRows accepts.
        RgbaRows sink;
        std::uint8_t orientation = 1;
        auto decoded = codec::decode_jpeg(source, sink, { codec::JpegPixels::Rgb, limit }, orientation);
        if (!decoded) return fail(decoding_failure(decoded.error()));
        return sink.take();
    }
    case ImageType::Tiff: {
        auto decoded = codec::decode_tiff(bytes, limit);
        if (!decoded) return fail(decoding_failure(decoded.error()));
        return rgba_of(std::move(*decoded));
    }
    }
    return fail("unsupported image format");
}

} // namespace quarnel::device::services::images
