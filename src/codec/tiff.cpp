/*
 * Decodes a TIFF held in memory into a four-channel, 8-bit image through libtiff. decode_tiff
 * opens the bytes through callbacks that share a TiffSource as their read position, checks the
 * size, has libtiff convert the picture to packed pixels, and unpacks them. Failures show in
 * return values, as libtiff's own messages are turned off.
 */
#include "codec/decoders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tiffio.h>

namespace quarnel::codec {

namespace {

// libtiff reads from memory through these callbacks.
struct TiffSource {
    // A view, not a copy: the caller's bytes must last until TIFFClose.
    std::span<const std::byte> bytes;
    toff_t offset = 0;
};

tsize_t tiff_read(thandle_t handle, tdata_t data, tsize_t size)
{
    auto* source = static_cast<TiffSource*>(handle);
    // At or past the end this reads nothing, which also keeps the subtraction below from wrapping.
    if (size < 0 || source->offset >= source->bytes.size()) return 0;
    auto count = std::min<toff_t>(static_cast<toff_t>(size), source->bytes.size() - source->offset);
    std::memcpy(data, source->bytes.data() + source->offset, count);
    source->offset += count;
    return static_cast<tsize_t>(count);
}

tsize_t tiff_write(thandle_t, tdata_t, tsize_t)
{
    return -1;
}

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<TiffSource*>(handle);
    toff_t base = whence == SEEK_CUR ? source->offset : whence == SEEK_END ? source->bytes.size() : 0;
    // The offset may land past the end; tiff_read then returns 0.
    source->offset = base + offset;
    return source->offset;
}

int tiff_close(thandle_t)
{
    return 0;
}
toff_t tiff_size(thandle_t handle)
{
    return static_cast<TiffSource*>(handle)->bytes.size();
}
// Returning 0 says that no mapping is available, so libtiff uses tiff_read.
int tiff_map(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}
void tiff_unmap(thandle_t, tdata_t, toff_t) { }

// libtiff's handlers are process-wide: they are silenced once, and the
// failure is told by the return values.
void silence_tiff()
{
    // A static local is initialised once, even when several threads decode at the same time.
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

} // namespace

ImageResult<Image> decode_tiff(std::span<const std::byte> bytes, const SizeLimit& limit)
{
    silence_tiff();
    TiffSource source { bytes };
    TIFF* tiff = TIFFClientOpen("image", "rm", &source, tiff_read, tiff_write, tiff_seek, tiff_close,
        tiff_size, tiff_map, tiff_unmap);
    if (!tiff) return decoder_failure(ImageFormat::Tiff, "not a readable TIFF image");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // A missing tag leaves its zero in place for check_size to judge.
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // Comes before the raster is allocated, since the file names its own size.
    if (auto checked = check_size(limit, width, height, 4); !checked) {
        TIFFClose(tiff);
        return std::unexpected(checked.error());
    }
    std::vector<std::uint32_t> raster(std::size_t(width) * height);
    // Top-left puts row 0 at the top. The last argument, 0, lets libtiff carry on after a decoding
    // error.
    int ok = TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0);
    // Closed before the result is tested, so both outcomes release the handle; the raster does not
    // depend on it.
    TIFFClose(tiff);
    if (!ok) return decoder_failure(ImageFormat::Tiff, "the image data cannot be read");
    Image image { width, height, 4, std::vector<std::uint8_t>(raster.size() * 4) };
    image.full_width = width;
    image.full_height = height;
    for (std::size_t i = 0; i < raster.size(); ++i) {
        // Each raster value packs four channels, and the macros extract them whatever the
        // machine's byte order.
        image.pixels[i * 4] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
        image.pixels[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
        image.pixels[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
        image.pixels[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
    }
    return image;
}

} // namespace quarnel::codec
