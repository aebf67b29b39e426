// Pictures made by code for the photo tests: an upright picture of four
// coloured quadrants, written as a JPEG the way a camera held otherwise
// stores it (pixels turned, an EXIF orientation saying how to stand them up),
// or as a HEIC file through libheif's encoder; and a PNG of noise through
// libpng's writer, interlaced or not.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::testing {

using Rgb = std::array<std::uint8_t, 3>;

// The upright picture's quadrants: top left, top right, bottom left, bottom right.
inline constexpr std::array<Rgb, 4> quadrant_colours
    = { { { 220, 30, 30 }, { 30, 200, 30 }, { 30, 30, 220 }, { 230, 220, 40 } } };

// A JPEG of the upright width x height quadrant picture as a camera stores
// it for `orientation` (1-8): for 5-8 the stored picture is height x width.
// The orientation is written as an EXIF APP1 segment in the given byte
// order; orientation 0 writes no EXIF segment at all.
std::string oriented_quadrant_jpeg(
    std::uint32_t width, std::uint32_t height, int orientation, bool big_endian = true);

// A JPEG of 8-bit RGB pixels through libjpeg's writer, baseline or
// progressive, with `app1` (an EXIF segment) written when it is not empty.
std::string rgb_jpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
    int quality, bool progressive, std::string_view app1 = {});

// A HEIC file (HEVC, major brand "heic") of the upright quadrant picture.
std::string quadrant_heic(std::uint32_t width, std::uint32_t height);

// A PNG of width x height pixels of noise, the same for the same size and
// kind: 8-bit RGB, or grey of `depth` bits (8 or 16); with `interlaced`,
// written in Adam7's seven passes.
std::string noise_png(std::uint32_t width, std::uint32_t height, bool grey, int depth, bool interlaced);

} // namespace quarnel::testing
