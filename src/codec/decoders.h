// The decoders: each reads a picture's bytes from a ByteSource and gives its
// rows to a RowSink as it decodes them, after checking the size its header
// gives against the caller's SizeLimit, before any pixel buffer is
// allocated. The format is told by the leading bytes alone (sniff_format).
#pragma once

#include "codec/image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quarnel::codec {

// PNG by its 8-byte signature, JPEG by FF D8 (`jpeg_marker`: FF D8 FF), TIFF
// by II*0 or MM0*, HEIF by an "ftyp" box of a still-image brand (heic, mif1,
// avif...; a MOV or MP4 video has "ftyp" with another brand). 12 bytes tell
// every format.
struct Sniffed {
    bool png = false;
    bool jpeg = false; // FF D8
    bool jpeg_marker = false; // FF D8 FF
    bool tiff = false;
    bool heif = false;
};
Sniffed sniff_format(std::span<const std::byte> head);

// The bytes a pixel of the decoded picture takes at most, by the PNG's IHDR
// chunk (head holds its first 26 bytes), checked against `limit` before
// libpng reads on (it would allocate for chunks before the pixels). Fails
// with Decoder "no IHDR chunk" or "unknown colour type", or the size.
ImageResult<void> check_png_header(std::span<const std::byte> head, const SizeLimit& limit);

enum class PngPixels : std::uint8_t {
    // Grey or RGB: 16-bit samples become 8-bit, alpha is dropped, palettes
    // and low grey depths are expanded (a transparent palette entry too is
    // shown opaque); an interlaced picture is given pass by pass.
    GreyOrRgb,
    // RGBA: everything expanded to 8-bit RGB with alpha (0xff when the file
    // has none, a transparent palette entry as its alpha).
    Rgba,
};

struct PngOptions {
    PngPixels pixels = PngPixels::GreyOrRgb;
    SizeLimit limit;
    // The text of a read past the end of the bytes.
    std::string_view truncated = "Read Error";
};

// Fails with CannotStart, Decoder (libpng's text; "unexpected channel
// count"), or the size.
ImageResult<void> decode_png(ByteSource& source, RowSink& sink, const PngOptions& options);

enum class JpegPixels : std::uint8_t {
    // Grey stays grey, RGB, and CMYK (Adobe's inverted inks) turned to RGB.
    AsStored,
    // libjpeg's own conversion to RGB (a CMYK file fails).
    Rgb,
};

struct JpegOptions {
    JpegPixels pixels = JpegPixels::AsStored;
    SizeLimit limit;
    // With a box, the picture is decoded at the smallest DCT scale (1/8,
    // 1/4, 1/2) that still covers it fitted into the box (fit_dimensions),
    // so the averaging only ever shrinks it further; 0 decodes at full size.
    std::uint32_t fit_box = 0;
    // The EXIF orientation is read when asked for (the APP1 markers are kept
    // for it).
    bool orientation = false;
};

// The JPEG's rows; `orientation` receives its EXIF orientation (1 when none
// or not asked). Fails with Decoder (libjpeg's text) or the size.
ImageResult<void> decode_jpeg(
    ByteSource& source, RowSink& sink, const JpegOptions& options, std::uint8_t& orientation);

// The primary picture of a HEIF/HEIC file in memory, as libheif gives it with
// the file's own transforms (rotation, mirroring, crop) applied, RGB. Its size
// is checked from the boxes before anything is decoded, and libheif's own
// limit is set from `limit` so that a grid describing a huge picture is
// refused before it allocates. Fails with CannotStart, Decoder (libheif's
// text; "no picture decoded") or the size.
ImageResult<void> decode_heif(std::span<const std::byte> bytes, RowSink& sink, const SizeLimit& limit);

// The rest of a file read whole, bounded (libheif parses from memory).
// Fails with SourceTooLarge or System.
ImageResult<std::vector<std::byte>> read_whole(ByteSource& source, std::uint64_t max_bytes);

// A TIFF picture in memory as RGBA, as libtiff reads it oriented top-left.
// Fails with Decoder ("not a readable TIFF image", "the image data cannot be
// read") or the size.
ImageResult<Image> decode_tiff(std::span<const std::byte> bytes, const SizeLimit& limit);

} // namespace quarnel::codec
