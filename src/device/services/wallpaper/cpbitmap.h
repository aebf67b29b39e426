// The raw bitmaps devices keep their wallpapers in ("LockBackground.cpbitmap",
// "HomeBackground.cpbitmap"), decoded to PNG.
//
// The file holds the pixel rows (4 bytes a pixel, blue, green, red, alpha),
// each row padded to a multiple of some number of pixels, then a trailer
// whose words 20 and 16 bytes before the end are the width and the height
// (unsigned 32-bit little-endian). The padding is not stored: it is told by
// which alignment makes the rows and the 24-byte trailer fill the file
// exactly. Pure; any thread.
#pragma once

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarnel::device::services::wallpaper {

inline constexpr std::size_t cpbitmap_trailer_bytes = 24;
inline constexpr std::uint32_t max_cpbitmap_side = 10000;

// The row length in pixels for a picture of `width` x `height` in a file of
// `length` bytes: the first of the alignments 16, 8, 4, 1 whose rows and
// trailer fill the file exactly, else the first whose rows fit in it; none
// when no alignment fits.
std::optional<std::uint64_t> cpbitmap_stride(std::uint32_t width, std::uint32_t height, std::size_t length);

// The PNG of a raw bitmap. Failures: "cpbitmap verisi çok kısa (minimum 24
// bayt gerekli)", "Geçersiz cpbitmap boyutları: {}x{}", "cpbitmap piksel
// arabelleği çözümlenemedi (veri boyutu satır hizalamasına uymuyor)", "PNG
// kodlama hatası: {}".
Result<std::vector<std::byte>> decode_cpbitmap(std::span<const std::byte> bytes);

} // namespace quarnel::device::services::wallpaper
