/*
 * Builds the codec's errors, checks picture sizes, reads bytes from memory or a file, and gathers
 * decoded pixels into one image. A WholeImage needs begin before pixels, because begin sets the
 * size that pixels clips and addresses by. A ByteSource keeps its own position, which read moves
 * forward and peek leaves alone.
 */
#include "codec/image.h"

#include "platform/files/descriptors.h"

#include <algorithm>
#include <cstring>

namespace quarnel::codec {

std::string_view format_name(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return "PNG";
    case ImageFormat::Jpeg:
        return "JPEG";
    case ImageFormat::Heif:
        return "HEIF";
    case ImageFormat::Tiff:
        return "TIFF";
    }
    return "?";
}

std::unexpected<ImageError> image_failure(ImageFault fault, ImageFormat format)
{
    ImageError error;
    error.fault = fault;
    error.format = format;
    return std::unexpected(std::move(error));
}

std::unexpected<ImageError> decoder_failure(ImageFormat format, std::string detail)
{
    ImageError error;
    error.fault = ImageFault::Decoder;
    error.format = format;
    error.detail = std::move(detail);
    return std::unexpected(std::move(error));
}

std::unexpected<ImageError> size_failure(ImageFault fault, std::uint64_t width, std::uint64_t height)
{
    ImageError error;
    error.fault = fault;
    error.width = width;
    error.height = height;
    return std::unexpected(std::move(error));
}

ImageResult<void> check_size(
    const SizeLimit& limit, std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel)
{
    if (width == 0 || height == 0) return size_failure(ImageFault::NoPixels, width, height);
    // Each side is below 2^32, so their product fits; the bytes are compared
    // by division.
    std::uint64_t pixels = width * height;
    // Multiplying pixels by their bytes could overflow. With 100 bytes at 3 per pixel the quotient
    // is 33: 33 pixels need 99 and pass, 34 need 102 and fail. A byte limit needs bytes_per_pixel
    // above 0.
    bool over = limit.kind == SizeLimit::Kind::Pixels ? pixels > limit.limit
                                                      : pixels > limit.limit / bytes_per_pixel;
    if (over) return size_failure(ImageFault::TooLarge, width, height);
    return {};
}

ByteSource ByteSource::memory(std::span<const std::byte> bytes)
{
    ByteSource source;
    source.m_bytes = bytes;
    return source;
}

ByteSource ByteSource::file(int fd)
{
    ByteSource source;
    source.m_fd = fd;
    return source;
}

platform::SysResult<std::size_t> ByteSource::read(std::span<std::byte> buffer)
{
    std::size_t got = 0;
    if (m_fd < 0) {
        std::uint64_t left = m_bytes.size() - std::min<std::uint64_t>(m_position, m_bytes.size());
        got = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        // Nothing is copied when no bytes are left, as the pointers may then be null.
        if (got) std::memcpy(buffer.data(), m_bytes.data() + m_position, got);
    } else {
        // A short read is not the end: read until the buffer is full or the file ends.
        while (got < buffer.size()) {
            auto read = platform::read_at(m_fd, buffer.subspan(got), m_position + got);
            // A failure returns before m_position moves, so bytes already got in this call are
            // read again by the next one.
            if (!read) return std::unexpected(read.error());
            if (*read == 0) break;
            got += *read;
        }
    }
    m_position += got;
    return got;
}

platform::SysResult<std::size_t> ByteSource::peek(std::span<std::byte> buffer) const
{
    // The copy advances its own position over the same bytes or descriptor, so this source stays
    // where it was.
    ByteSource copy = *this;
    return copy.read(buffer);
}

void WholeImage::begin(const Image& shape)
{
    m_image = shape;
    // A shape from shape_of has no pixels, so the whole buffer starts at zero.
    m_image.pixels.resize(static_cast<std::size_t>(shape.width) * shape.height * shape.channels);
}

void WholeImage::pixels(
    std::uint32_t y, std::uint32_t first, std::uint32_t step, std::uint32_t count, const std::uint8_t* from)
{
    const std::size_t channels = m_image.channels;
    if (y >= m_image.height || first >= m_image.width) return;
    // Clips to the columns left, rounded up; the test above keeps the subtraction from wrapping,
    // and step must be at least 1. Width 13, first 4 and step 8 give (9 + 7) / 8 = 2, columns 4
    // and 12.
    count = std::min(count, (m_image.width - first + step - 1) / step);
    std::uint8_t* to
        = m_image.pixels.data() + (static_cast<std::size_t>(y) * m_image.width + first) * channels;
    if (step == 1) return (void)std::memcpy(to, from, count * channels);
    // Source pixels are packed while their targets lie step columns apart, so the columns between
    // keep what other passes wrote.
    for (std::uint32_t k = 0; k < count; ++k)
        std::memcpy(to + static_cast<std::size_t>(k) * step * channels, from + k * channels, channels);
}

Image shape_of(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::uint32_t full_width,
    std::uint32_t full_height)
{
    Image shape { width, height, channels, {} };
    shape.full_width = full_width;
    shape.full_height = full_height;
    return shape;
}

} // namespace quarnel::codec
