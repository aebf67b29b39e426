// The picture codec's shared vocabulary: decoded pixels, the sinks that
// receive them row by row, the bytes a decoder reads, and the error a
// decoder fails with.
//
// The codec decodes PNG, JPEG, HEIF and TIFF, resamples, stands pictures
// upright and encodes PNG and JPEG, for the photo thumbnails and the device's
// pictures alike. Each caller keeps its own words for a failure: an
// ImageError keeps its kind (the size, the format and the decoder's text, or
// the system error) until the caller renders it. Pure computation and file
// reads; any thread, any number at once.
#pragma once

#include "platform/sys_error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quarnel::codec {

// 8-bit pixels, rows top to bottom, no padding: one channel (grey), three
// (red, green, blue) or four (and alpha).
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
    std::vector<std::uint8_t> pixels;
    // The size the file's header gives, before any DCT scaling.
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
    // The EXIF orientation (1-8) a JPEG asks for; 1 when upright as stored.
    // HEIF's own transforms are applied by its decoder and leave it 1.
    std::uint8_t orientation = 1;
};

enum class ImageFormat : std::uint8_t { Png, Jpeg, Heif, Tiff };

// "PNG", "JPEG", "HEIF", "TIFF".
std::string_view format_name(ImageFormat format);

enum class ImageFault : std::uint8_t {
    UnknownFormat, // no format the decoder takes
    NoPixels, // a side of 0 (width, height)
    TooLarge, // past the caller's bound (width, height)
    SourceTooLarge, // a file read whole is past its bound (limit)
    CannotStart, // the library could not set up its decoder (format)
    Decoder, // the library's or the codec's text about the file (format, detail)
    System, // reading the file failed (system)
};

struct ImageError {
    ImageFault fault = ImageFault::Decoder;
    ImageFormat format = ImageFormat::Png;
    std::string detail;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t limit = 0;
    platform::SysError system;
};

template<typename T> using ImageResult = std::expected<T, ImageError>;

std::unexpected<ImageError> image_failure(ImageFault fault, ImageFormat format = ImageFormat::Png);
std::unexpected<ImageError> decoder_failure(ImageFormat format, std::string detail);
std::unexpected<ImageError> size_failure(ImageFault fault, std::uint64_t width, std::uint64_t height);

// What a decoded picture may cost: its pixel count, or its buffer's bytes
// (width x height x the bytes a pixel takes as the file stores it).
struct SizeLimit {
    enum class Kind : std::uint8_t { Pixels, Bytes };
    Kind kind = Kind::Bytes;
    std::uint64_t limit = 0;
};

// NoPixels for a side of 0, TooLarge past the limit.
ImageResult<void> check_size(
    const SizeLimit& limit, std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// The bytes a decoder reads: a span in memory, or a regular file read by
// position (never through stdio). Reads are answered from `position` on.
class ByteSource {
public:
    static ByteSource memory(std::span<const std::byte> bytes);
    // `fd` stays the caller's and must outlive the source.
    static ByteSource file(int fd);

    // Up to buffer.size() bytes from the present position; 0 at the end.
    platform::SysResult<std::size_t> read(std::span<std::byte> buffer);
    // The first bytes, without moving (a short span at the end).
    platform::SysResult<std::size_t> peek(std::span<std::byte> buffer) const;
    // The bytes in memory when there are any (empty for a file).
    std::span<const std::byte> in_memory() const { return m_bytes; }
    std::uint64_t position() const { return m_position; }

private:
    std::span<const std::byte> m_bytes;
    int m_fd = -1;
    std::uint64_t m_position = 0;
};

// Receives a decoded picture's pixels a row at a time: rows top to bottom,
// or an interlaced picture's passes, each row of a pass holding every
// step-th pixel of a source row. A whole picture kept in memory, or the
// averages of a fitted one (codec/resample.h).
class RowSink {
public:
    virtual ~RowSink() = default;
    // The rows to come: width x height pixels of `channels`, of a picture
    // whose header gives full_width x full_height.
    virtual void begin(const Image& shape) = 0;
    // `count` pixels of source row y, at columns first, first + step, ...
    virtual void pixels(std::uint32_t y, std::uint32_t first, std::uint32_t step, std::uint32_t count,
        const std::uint8_t* pixels)
        = 0;
    void row(std::uint32_t y, std::uint32_t width, const std::uint8_t* row) { pixels(y, 0, 1, width, row); }
};

// Keeps every pixel.
class WholeImage final : public RowSink {
public:
    void begin(const Image& shape) override;
    void pixels(std::uint32_t y, std::uint32_t first, std::uint32_t step, std::uint32_t count,
        const std::uint8_t* from) override;
    Image take() { return std::move(m_image); }

private:
    Image m_image;
};

// A shape for RowSink::begin.
Image shape_of(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::uint32_t full_width,
    std::uint32_t full_height);

} // namespace quarnel::codec
