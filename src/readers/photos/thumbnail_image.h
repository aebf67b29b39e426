// Pictures for the photo grid: decoding a PNG, JPEG or HEIF/HEIC file from a
// backup or a device, fitting it into a box by area averaging, standing it
// upright as the camera was held, and encoding the result as a baseline
// JPEG, with the image codec (codec/), in the thumbnails' own words for its
// failures. The file is outside input: its format is told by its leading bytes
// alone, and its dimensions are checked from its header before any pixel
// buffer is allocated. A thumbnail is averaged row by row as the decoder
// gives them (an interlaced PNG pass by pass), so a huge PNG never stands
// whole in memory. Pure
// computation and file reads; any thread, any number at once.
#pragma once

#include "codec/image.h"
#include "codec/resample.h"
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::readers::photos {

// The largest pixel buffer a decoded picture may need (width x height x
// bytes per pixel as the file stores them), checked before decoding.
inline constexpr std::uint64_t max_decoded_image_bytes = 512ull * 1024 * 1024;
inline constexpr std::uint32_t thumbnail_box = 400;
inline constexpr int thumbnail_jpeg_quality = 75;
// libheif parses a file from memory: a HEIF file is read whole up to this.
inline constexpr std::uint64_t max_heif_source_bytes = 256ull * 1024 * 1024;

// The codec's pixels (codec/image.h): grey or RGB here.
using Image = codec::Image;

// The size of a picture of width x height fitted into box x box keeping its
// aspect ratio (codec::fit_dimensions).
inline std::pair<std::uint32_t, std::uint32_t> fit_dimensions(
    std::uint32_t width, std::uint32_t height, std::uint32_t box = thumbnail_box)
{
    return codec::fit_dimensions(width, height, box);
}

using codec::apply_orientation;
using codec::exif_orientation;
using codec::resample_area_average;

// Decodes the PNG (by its 8-byte signature), JPEG (by FF D8) or HEIF (an
// "ftyp" box of a still-image brand: heic, mif1, avif...) file at `path`,
// opened without blocking and only when it is a regular file. Alpha is
// dropped, 16-bit samples become 8-bit, palettes and low bit depths are
// expanded. With a `fit_box`, a JPEG is decoded at the smallest DCT scale
// that still covers the picture fitted into that box (fit_dimensions), so
// the averaging only ever shrinks it further; 0 decodes at full size. The
// pixels stay as stored (see Image::orientation). Failures: "not a PNG,
// JPEG or HEIF file", "image of {}x{} needs more than {} bytes", the
// decoder's text, the OS error text.
Result<Image> decode_image_file(const std::filesystem::path& path, std::uint32_t fit_box = 0);
// The same for a file's bytes in memory (a device file).
Result<Image> decode_image_bytes(std::span<const std::byte> bytes, std::uint32_t fit_box = 0);

// Whether a file beginning with `head` (12 bytes tell every format) is one
// the decoder takes.
bool is_decodable_image(std::span<const std::byte> head);

// A baseline JFIF file of `image` at `quality`.
Result<std::string> encode_jpeg(const Image& image, int quality = thumbnail_jpeg_quality);

// Decodes the file, fits it into 400 x 400, stands it upright and encodes it
// at quality 75.
Result<std::string> render_thumbnail(const std::filesystem::path& source);
Result<std::string> render_thumbnail(std::span<const std::byte> source);

} // namespace quarnel::readers::photos
