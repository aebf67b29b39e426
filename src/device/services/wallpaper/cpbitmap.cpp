/*
 * Decodes a raw wallpaper bitmap by reading its size from the trailer, working out the row padding
 * from the file's length, and copying the pixels without padding into an RGBA image that is then
 * encoded as PNG. The size checks come first, as the stride search, the allocation and the copy
 * loop all rely on them.
 */
#include "device/services/wallpaper/cpbitmap.h"

#include "device/services/images/images.h"
#include <cstdint>

#include <array>
#include <fmt/format.h>

namespace quarnel::device::services::wallpaper {

namespace {

constexpr std::array<std::uint64_t, 4> alignments { 16, 8, 4, 1 };

// Built byte by byte, so neither the host's byte order nor the address's alignment matters.
std::uint32_t load_le32(const std::byte* bytes)
{
    return std::to_integer<std::uint32_t>(bytes[0]) | std::to_integer<std::uint32_t>(bytes[1]) << 8
        | std::to_integer<std::uint32_t>(bytes[2]) << 16 | std::to_integer<std::uint32_t>(bytes[3]) << 24;
}

// Rounds up to a multiple: 1170 at 16 is 1185 / 16 * 16 = 1184.
std::uint64_t aligned(std::uint64_t width, std::uint64_t alignment)
{
    return (width + alignment - 1) / alignment * alignment;
}

} // namespace

std::optional<std::uint64_t> cpbitmap_stride(std::uint32_t width, std::uint32_t height, std::size_t length)
{
    // A fit that leaves exactly the trailer is the file's own layout; the
    // coarsest alignment that merely fits would shear a picture stored with
    // finer padding.
    for (std::uint64_t alignment : alignments) {
        // For a 10 x 1 picture in 72 bytes, a stride of 16 needs 64 + 24 = 88 and a stride of 12
        // needs 48 + 24 = 72, so 12 is chosen, although 64 bytes of rows would fit too.
        std::uint64_t stride = aligned(width, alignment);
        if (std::uint64_t(height) * stride * 4 + cpbitmap_trailer_bytes == length) return stride;
    }
    for (std::uint64_t alignment : alignments) {
        std::uint64_t stride = aligned(width, alignment);
        // This bound keeps decode_cpbitmap's row reads inside the file.
        if (std::uint64_t(height) * stride * 4 <= length) return stride;
    }
    return std::nullopt;
}

Result<std::vector<std::byte>> decode_cpbitmap(std::span<const std::byte> bytes)
{
    if (bytes.size() < cpbitmap_trailer_bytes)
        return fail("cpbitmap verisi çok kısa (minimum 24 bayt gerekli)");
    std::uint32_t width = load_le32(bytes.data() + bytes.size() - 20);
    std::uint32_t height = load_le32(bytes.data() + bytes.size() - 16);
    // Checked before the pixels are allocated, which limits them to 10000 * 10000 * 4 =
    // 400,000,000 bytes.
    if (width < 1 || width > max_cpbitmap_side || height < 1 || height > max_cpbitmap_side)
        return fail(fmt::format("Geçersiz cpbitmap boyutları: {}x{}", width, height));
    auto stride = cpbitmap_stride(width, height, bytes.size());
    if (!stride)
        return fail("cpbitmap piksel arabelleği çözümlenemedi (veri boyutu satır hizalamasına uymuyor)");

    images::RgbaImage image { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4) };
    const auto* source = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::uint8_t* out = image.pixels.data();
    for (std::uint64_t row = 0; row < height; ++row) {
        // The stride counts pixels, hence the 4. Each row starts afresh from it, which skips the
        // padding, while `out` runs on without gaps.
        const std::uint8_t* in = source + row * *stride * 4;
        for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = in[3];
        }
    }
    auto png = images::encode_png(image);
    if (!png) return fail(fmt::format("PNG kodlama hatası: {}", png.error().text()));
    return std::move(*png);
}

} // namespace quarnel::device::services::wallpaper
