/*
 * Decodes a HEIF picture held in memory and hands its rows to a sink, and reads a source whole
 * into such memory. The decoder goes from context to primary image handle to decoded plane,
 * checking the size between handle and decoding. The three deleters let owning pointers free the
 * libheif objects on every return path, image first and context last.
 */
#include "codec/decoders.h"

#include <libheif/heif.h>
#include <memory>

namespace quarnel::codec {

namespace {

struct HeifContextFree {
    void operator()(heif_context* context) const noexcept { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const noexcept { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
    void operator()(heif_image* image) const noexcept { heif_image_release(image); }
};

// The smallest side whose square holds as many 3-byte pixels as the bound.
int max_side_for(const SizeLimit& limit)
{
    // A pixel bound counts pixels directly and a byte bound counts 3 per pixel. A limit of 300
    // bytes gives side 10, since 10 x 10 x 3 reaches 300, and 301 gives 11.
    std::uint64_t bytes_per_pixel = limit.kind == SizeLimit::Kind::Pixels ? 1 : 3;
    int side = 1;
    while (std::uint64_t(side) * std::uint64_t(side) * bytes_per_pixel < limit.limit)
        ++side;
    return side;
}

// A null message becomes a fixed text, as a std::string cannot be built from null.
std::unexpected<ImageError> heif_failed(const heif_error& error)
{
    return decoder_failure(ImageFormat::Heif, error.message ? error.message : "decoder error");
}

} // namespace

ImageResult<void> decode_heif(std::span<const std::byte> bytes, RowSink& sink, const SizeLimit& limit)
{
    std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context) return image_failure(ImageFault::CannotStart, ImageFormat::Heif);
    // The image's own size is checked below, but libheif allocates a grid
    // picture by the grid's description, which may claim far more (a file
    // of 682 bytes asked for 14441 x 27759): its own limit, a side whose
    // square holds the bound's pixels, refuses that before allocating.
    heif_context_set_maximum_image_size_limit(context.get(), max_side_for(limit));
    // The context keeps pointing into the caller's bytes, so these must stay alive and unchanged
    // until it is freed on return.
    if (auto read
        = heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr);
        read.code != heif_error_Ok)
        return heif_failed(read);
    heif_image_handle* raw_handle = nullptr;
    if (auto got = heif_context_get_primary_image_handle(context.get(), &raw_handle);
        got.code != heif_error_Ok)
        return heif_failed(got);
    std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(raw_handle);
    int width = heif_image_handle_get_width(handle.get());
    int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) return size_failure(ImageFault::NoPixels, 0, 0);
    if (auto checked
        = check_size(limit, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 3);
        !checked)
        return checked;
    heif_image* raw_image = nullptr;
    if (auto decoded = heif_decode_image(
            handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
        decoded.code != heif_error_Ok)
        return heif_failed(decoded);
    std::unique_ptr<heif_image, HeifImageRelease> image(raw_image);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    int plane_width = heif_image_get_width(image.get(), heif_channel_interleaved);
    int plane_height = heif_image_get_height(image.get(), heif_channel_interleaved);
    // Rows may be padded, so a stride above width x 3 is accepted: 5 pixels take 15 bytes even
    // when the stride is 16. With a smaller stride the last row would be read past the plane.
    if (!plane || plane_width <= 0 || plane_height <= 0 || stride < plane_width * 3)
        return decoder_failure(ImageFormat::Heif, "no picture decoded");
    auto w = static_cast<std::uint32_t>(plane_width);
    auto h = static_cast<std::uint32_t>(plane_height);
    sink.begin(shape_of(w, h, 3, w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        sink.row(y, w, plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride));
    return {};
}

ImageResult<std::vector<std::byte>> read_whole(ByteSource& source, std::uint64_t max_bytes)
{
    // An empty span means a file or a memory source without bytes; the latter falls through to the
    // loop, reads 0 and returns an empty vector.
    if (auto bytes = source.in_memory(); !bytes.empty())
        return std::vector<std::byte>(bytes.begin(), bytes.end());
    std::vector<std::byte> bytes;
    std::byte chunk[1 << 16];
    for (;;) {
        auto got = source.read(chunk);
        if (!got) {
            ImageError error;
            error.fault = ImageFault::System;
            error.system = got.error();
            return std::unexpected(std::move(error));
        }
        if (*got == 0) break;
        // Tested before appending, so the loop never collects more than the bound: with max_bytes
        // 100000, 65536 and then 34464 bytes pass, one more fails.
        if (bytes.size() + *got > max_bytes) {
            ImageError error;
            error.fault = ImageFault::SourceTooLarge;
            error.limit = max_bytes;
            return std::unexpected(std::move(error));
        }
        bytes.insert(bytes.end(), chunk, chunk + *got);
    }
    return bytes;
}

} // namespace quarnel::codec
