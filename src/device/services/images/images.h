// The picture formats the live services handle: PNG written from RGBA
// pixels, and PNG, JPEG and TIFF read back with their size bounded before a
// decoder allocates anything. Pure (bytes in, bytes out); any thread.
#pragma once

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quarnel::device::services::images {

enum class ImageType : std::uint8_t { Png, Jpeg, Tiff };

// The format by its signature, or none.
std::optional<ImageType> sniff_image_type(std::span<const std::byte> bytes);

// "image/png", "image/jpeg", "image/tiff".
std::string_view mime_type(ImageType type);

// 8-bit RGBA pixels, row after row.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The largest picture decoded: 10000 x 10000 pixels, as the largest screens
// and wallpapers stay well below it.
inline constexpr std::uint64_t max_image_pixels = 100'000'000;

// PNG of 8-bit RGBA, fast compression, adaptive filters. Failure: the
// encoder's text.
Result<std::vector<std::byte>> encode_png(const RgbaImage& image);

// Decodes a PNG, JPEG or TIFF picture to RGBA. Failures: "unsupported image
// format", "image of {}x{} pixels is too large", and the decoder's text.
Result<RgbaImage> decode_image(std::span<const std::byte> bytes, std::uint64_t max_pixels = max_image_pixels);

} // namespace quarnel::device::services::images
