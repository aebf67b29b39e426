#include "codec/decoders.h"
#include "codec/encoders.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <png.h>

namespace quarnel::codec {

namespace {

std::uint32_t be32(std::span<const std::byte> bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | std::to_integer<std::uint32_t>(bytes[at + i]);
    return value;
}

// libpng reports errors by longjmp to the jmp_buf of its struct; the message
// is kept for the failure.
struct PngErrors {
    std::string message;
};

void png_error_handler(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    errors->message = message ? message : "PNG error";
    png_longjmp(png, 1);
}

void png_warning_handler(png_structp, png_const_charp) { }

// The decoder's state lives on the heap behind a pointer that is set before
// setjmp and never changed, so nothing the longjmp returns to is a local
// that changed in between.
struct PngRead {
    PngErrors errors;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ByteSource* source = nullptr;
    // Owned here: png_error's longjmp would skip a temporary's destructor.
    std::string truncated;
    std::vector<std::uint8_t> row;
    ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void png_read_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* state = static_cast<PngRead*>(png_get_io_ptr(png));
    auto got = state->source->read({ reinterpret_cast<std::byte*>(data), length });
    if (!got || *got < length) png_error(png, state->truncated.c_str());
}

} // namespace

ImageResult<void> check_png_header(std::span<const std::byte> head, const SizeLimit& limit)
{
    if (head.size() < 26 || std::memcmp(head.data() + 12, "IHDR", 4) != 0)
        return decoder_failure(ImageFormat::Png, "no IHDR chunk");
    auto depth = std::to_integer<unsigned>(head[24]);
    std::uint64_t depth_bytes = depth == 16 ? 2 : 1;
    std::uint64_t channels = 0;
    switch (std::to_integer<unsigned>(head[25])) {
    case 0:
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 3:
        channels = 3;
        break; // a palette is expanded to RGB
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        return decoder_failure(ImageFormat::Png, "unknown colour type");
    }
    return check_size(
        limit, be32(head, 16), be32(head, 20), std::max<std::uint64_t>(channels * depth_bytes, 3));
}

// Every row goes to the sink as it is decoded. An interlaced (Adam7)
// picture comes in seven passes, each a small picture of every 8th, 4th or
// 2nd pixel; libpng is left to give the passes as they are (no interlace
// handling, which would need the whole picture), and each pass's pixels go
// to their places in the picture.
ImageResult<void> decode_png(ByteSource& source, RowSink& sink, const PngOptions& options)
{
    const auto state = std::make_unique<PngRead>();
    state->source = &source;
    state->truncated = options.truncated;
    state->png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, &state->errors, png_error_handler, png_warning_handler);
    if (!state->png) return image_failure(ImageFault::CannotStart, ImageFormat::Png);
    state->info = png_create_info_struct(state->png);
    if (!state->info) return image_failure(ImageFault::CannotStart, ImageFormat::Png);
    if (setjmp(png_jmpbuf(state->png))) return decoder_failure(ImageFormat::Png, state->errors.message);
    png_structp png = state->png;
    png_infop info = state->info;
    png_set_read_fn(png, state.get(), png_read_bytes);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info);
    std::uint64_t bytes_per_pixel
        = static_cast<std::uint64_t>(png_get_channels(png, info)) * (depth == 16 ? 2 : 1);
    // A palette or grey picture is expanded to three bytes a pixel at most.
    if (auto checked = check_size(options.limit, width, height, std::max<std::uint64_t>(bytes_per_pixel, 3));
        !checked)
        return checked;
    int color_type = png_get_color_type(png, info);
    if (options.pixels == PngPixels::Rgba) {
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    } else {
        png_set_strip_16(png);
        png_set_strip_alpha(png);
        if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if ((color_type & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    }
    const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    png_read_update_info(png, info);
    auto channels = static_cast<std::uint32_t>(png_get_channels(png, info));
    bool expected = options.pixels == PngPixels::Rgba ? channels == 4 : channels == 1 || channels == 3;
    if (!expected) return decoder_failure(ImageFormat::Png, "unexpected channel count");
    sink.begin(shape_of(width, height, channels, width, height));
    state->row.resize(static_cast<std::size_t>(width) * channels);
    std::uint8_t* row = state->row.data();
    if (!interlaced) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, row, nullptr);
            sink.row(y, width, row);
        }
    } else {
        // libpng skips the passes that hold no pixel, as this loop does.
        for (int pass = 0; pass < 7; ++pass) {
            png_uint_32 columns = PNG_PASS_COLS(width, pass);
            png_uint_32 rows = PNG_PASS_ROWS(height, pass);
            if (columns == 0) continue;
            for (png_uint_32 r = 0; r < rows; ++r) {
                png_read_row(png, row, nullptr);
                sink.pixels(PNG_ROW_FROM_PASS_ROW(r, pass), PNG_PASS_START_COL(pass),
                    1u << PNG_PASS_COL_SHIFT(pass), columns, row);
            }
        }
    }
    png_read_end(png, nullptr);
    return {};
}

namespace {

struct PngWrite {
    PngErrors errors;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::byte> output;
    ~PngWrite() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* state = static_cast<PngWrite*>(png_get_io_ptr(png));
    auto* bytes = reinterpret_cast<const std::byte*>(data);
    state->output.insert(state->output.end(), bytes, bytes + length);
}

} // namespace

ImageResult<std::vector<std::byte>> encode_png(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba)
{
    if (rgba.size() != std::size_t(width) * height * 4)
        return decoder_failure(ImageFormat::Png, "pixel buffer does not match the size");
    const auto state = std::make_unique<PngWrite>();
    state->png = png_create_write_struct(
        PNG_LIBPNG_VER_STRING, &state->errors, png_error_handler, png_warning_handler);
    if (!state->png) return image_failure(ImageFault::CannotStart, ImageFormat::Png);
    state->info = png_create_info_struct(state->png);
    if (!state->info) return image_failure(ImageFault::CannotStart, ImageFormat::Png);
    if (setjmp(png_jmpbuf(state->png))) return decoder_failure(ImageFormat::Png, state->errors.message);
    png_structp png = state->png;
    png_set_write_fn(png, state.get(), png_write_bytes, nullptr);
    png_set_IHDR(png, state->info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, state->info);
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, rgba.data() + std::size_t(y) * width * 4);
    png_write_end(png, nullptr);
    return std::move(state->output);
}

} // namespace quarnel::codec
