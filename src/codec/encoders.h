// The encoders: PNG of RGBA pixels for the device's pictures, baseline JPEG
// for the thumbnails.
#pragma once

#include "codec/image.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarnel::codec {

// PNG of width x height 8-bit RGBA pixels, fast compression, adaptive
// filters. Fails with CannotStart or Decoder (libpng's text; "pixel buffer
// does not match the size").
ImageResult<std::vector<std::byte>> encode_png(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

// A baseline JFIF file of a grey or RGB `image` at `quality`. Fails with
// Decoder (libjpeg's text).
ImageResult<std::string> encode_jpeg(const Image& image, int quality);

} // namespace quarnel::codec
