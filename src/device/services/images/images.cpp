#include "device/services/images/images.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>
#include <string>
#include <tiffio.h>

namespace quarnel::device::services::images {

namespace {

constexpr unsigned char png_signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

bool starts_with(std::span<const std::byte> bytes, std::span<const unsigned char> prefix)
{
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

Result<void> check_size(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels)
{
    if (width == 0 || height == 0 || width * height > max_pixels)
        return fail(fmt::format("image of {}x{} pixels is too large", width, height));
    return {};
}

// libpng reports through a callback that must not return: the error text is
// kept and the decoder jumps back to its setjmp.
struct PngState {
    std::string error;
    std::span<const std::byte> input;
    std::size_t offset = 0;
    std::vector<std::byte>* output = nullptr;
};

void png_error_handler(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    state->error = message;
    png_longjmp(png, 1);
}

void png_warning_handler(png_structp, png_const_charp) { }

void png_write_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    auto* bytes = reinterpret_cast<const std::byte*>(data);
    state->output->insert(state->output->end(), bytes, bytes + length);
}

void png_read_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (state->input.size() - state->offset < length) png_error(png, "truncated PNG data");
    std::memcpy(data, state->input.data() + state->offset, length);
    state->offset += length;
}

Result<RgbaImage> decode_png(std::span<const std::byte> bytes, std::uint64_t max_pixels)
{
    PngState state;
    state.input = bytes;
    png_structp png
        = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_error_handler, png_warning_handler);
    if (!png) return fail("PNG decoder could not start");
    png_infop info = png_create_info_struct(png);
    RgbaImage image;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(fmt::format("PNG decoding error: {}", state.error));
    }
    if (!info) png_error(png, "no memory");
    png_set_read_fn(png, &state, png_read_bytes);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    if (auto checked = check_size(width, height, max_pixels); !checked) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(checked.error());
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.width = width;
    image.height = height;
    image.pixels.resize(std::size_t(width) * height * 4);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image.pixels.data() + std::size_t(y) * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) { }

Result<RgbaImage> decode_jpeg(std::span<const std::byte> bytes, std::uint64_t max_pixels)
{
    jpeg_decompress_struct info {};
    JpegError error {};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_error_exit;
    error.manager.emit_message = jpeg_quiet;
    RgbaImage image;
    std::vector<std::uint8_t> row;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return fail(fmt::format("JPEG decoding error: {}", error.message));
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    if (auto checked = check_size(info.image_width, info.image_height, max_pixels); !checked) {
        jpeg_destroy_decompress(&info);
        return fail(checked.error());
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    image.width = info.output_width;
    image.height = info.output_height;
    image.pixels.resize(std::size_t(image.width) * image.height * 4);
    row.resize(std::size_t(image.width) * 3);
    while (info.output_scanline < info.output_height) {
        std::size_t y = info.output_scanline;
        JSAMPROW rows[] = { row.data() };
        jpeg_read_scanlines(&info, rows, 1);
        std::uint8_t* out = image.pixels.data() + y * image.width * 4;
        for (std::size_t x = 0; x < image.width; ++x) {
            std::memcpy(out + x * 4, row.data() + x * 3, 3);
            out[x * 4 + 3] = 0xff;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

// libtiff reads from memory through these callbacks.
struct TiffSource {
    std::span<const std::byte> bytes;
    toff_t offset = 0;
};

tsize_t tiff_read(thandle_t handle, tdata_t data, tsize_t size)
{
    auto* source = static_cast<TiffSource*>(handle);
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
int tiff_map(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}
void tiff_unmap(thandle_t, tdata_t, toff_t) { }

// libtiff's handlers are process-wide: they are silenced once, and the
// failure is told by the return values.
void silence_tiff()
{
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

Result<RgbaImage> decode_tiff(std::span<const std::byte> bytes, std::uint64_t max_pixels)
{
    silence_tiff();
    TiffSource source { bytes };
    TIFF* tiff = TIFFClientOpen("image", "rm", &source, tiff_read, tiff_write, tiff_seek, tiff_close,
        tiff_size, tiff_map, tiff_unmap);
    if (!tiff) return fail("TIFF decoding error: not a readable TIFF image");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    if (auto checked = check_size(width, height, max_pixels); !checked) {
        TIFFClose(tiff);
        return fail(checked.error());
    }
    std::vector<std::uint32_t> raster(std::size_t(width) * height);
    int ok = TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tiff);
    if (!ok) return fail("TIFF decoding error: the image data cannot be read");
    RgbaImage image { width, height, std::vector<std::uint8_t>(raster.size() * 4) };
    for (std::size_t i = 0; i < raster.size(); ++i) {
        image.pixels[i * 4] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
        image.pixels[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
        image.pixels[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
        image.pixels[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
    }
    return image;
}

} // namespace

std::optional<ImageType> sniff_image_type(std::span<const std::byte> bytes)
{
    constexpr unsigned char jpeg[] = { 0xff, 0xd8, 0xff };
    constexpr unsigned char tiff_le[] = { 'I', 'I', 42, 0 };
    constexpr unsigned char tiff_be[] = { 'M', 'M', 0, 42 };
    if (starts_with(bytes, png_signature)) return ImageType::Png;
    if (starts_with(bytes, jpeg)) return ImageType::Jpeg;
    if (starts_with(bytes, tiff_le) || starts_with(bytes, tiff_be)) return ImageType::Tiff;
    return std::nullopt;
}

std::string_view mime_type(ImageType type)
{
    switch (type) {
    case ImageType::Png:
        return "image/png";
    case ImageType::Jpeg:
        return "image/jpeg";
    case ImageType::Tiff:
        return "image/tiff";
    }
    return "application/octet-stream";
}

Result<std::vector<std::byte>> encode_png(const RgbaImage& image)
{
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return fail("PNG encoding error: pixel buffer does not match the size");
    std::vector<std::byte> output;
    PngState state;
    state.output = &output;
    png_structp png
        = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_error_handler, png_warning_handler);
    if (!png) return fail("PNG encoding error: the encoder could not start");
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return fail(state.error);
    }
    if (!info) png_error(png, "no memory");
    png_set_write_fn(png, &state, png_write_bytes, nullptr);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + std::size_t(y) * image.width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return output;
}

Result<RgbaImage> decode_image(std::span<const std::byte> bytes, std::uint64_t max_pixels)
{
    auto type = sniff_image_type(bytes);
    if (!type) return fail("unsupported image format");
    switch (*type) {
    case ImageType::Png:
        return decode_png(bytes, max_pixels);
    case ImageType::Jpeg:
        return decode_jpeg(bytes, max_pixels);
    case ImageType::Tiff:
        return decode_tiff(bytes, max_pixels);
    }
    return fail("unsupported image format");
}

} // namespace quarnel::device::services::images
