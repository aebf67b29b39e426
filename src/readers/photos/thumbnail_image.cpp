#include "readers/photos/thumbnail_image.h"

#include "core/handles.h"
#include "platform/files.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <png.h>
// jpeglib.h needs the declarations of stdio.h before it.
#include <jpeglib.h>
#include <unistd.h>

namespace quarnel::readers::photos {

namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t png_signature[] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Result<File> open_source(const fs::path& path)
{
    core::UniqueFd fd = QZ_TRY(platform::open_regular_file(path));
    std::FILE* file = ::fdopen(fd.get(), "rb");
    if (!file) return fail(os_error_text(errno));
    (void)fd.release();
    return File(file);
}

Result<void> check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel)
{
    if (width == 0 || height == 0) return fail("image has no pixels");
    // Each factor is below 2^32 and the product of two below 2^64; the third
    // is at most 8, so compare by division.
    std::uint64_t pixels = width * height;
    if (pixels > max_decoded_image_bytes / bytes_per_pixel)
        return fail(
            fmt::format("image of {}x{} needs more than {} bytes", width, height, max_decoded_image_bytes));
    return {};
}

// libpng reports errors by longjmp to the jmp_buf of its read struct; the
// message is kept for the failure text.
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
    Image image;
    std::vector<png_bytep> rows;
    ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

Result<Image> decode_png(std::FILE* file)
{
    const auto state = std::make_unique<PngRead>();
    state->png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, &state->errors, png_error_handler, png_warning_handler);
    if (!state->png) return fail("PNG decoder could not start");
    state->info = png_create_info_struct(state->png);
    if (!state->info) return fail("PNG decoder could not start");
    if (setjmp(png_jmpbuf(state->png))) return fail(fmt::format("PNG: {}", state->errors.message));
    png_structp png = state->png;
    png_infop info = state->info;
    png_init_io(png, file);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info);
    std::uint64_t bytes_per_pixel
        = static_cast<std::uint64_t>(png_get_channels(png, info)) * (depth == 16 ? 2 : 1);
    // A palette or grey picture is expanded to three bytes a pixel at most.
    QZ_TRY_VOID(check_decoded_size(width, height, std::max<std::uint64_t>(bytes_per_pixel, 3)));
    int color_type = png_get_color_type(png, info);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if ((color_type & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    Image& image = state->image;
    image.width = image.full_width = width;
    image.height = image.full_height = height;
    image.channels = png_get_channels(png, info);
    if (image.channels != 1 && image.channels != 3) return fail("PNG: unexpected channel count");
    image.pixels.resize(static_cast<std::size_t>(width) * height * image.channels);
    state->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        state->rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * width * image.channels;
    png_read_image(png, state->rows.data());
    return std::move(image);
}

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    std::string message;
};

void jpeg_error_handler(j_common_ptr cinfo)
{
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    errors->message = text;
    std::longjmp(errors->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) { }

// The largest of 1/8, 1/4, 1/2 that keeps both sides at least the minimum.
unsigned dct_denominator(
    std::uint32_t width, std::uint32_t height, std::uint32_t min_width, std::uint32_t min_height)
{
    for (unsigned denominator : { 8u, 4u, 2u })
        if ((width + denominator - 1) / denominator >= min_width
            && (height + denominator - 1) / denominator >= min_height)
            return denominator;
    return 1;
}

struct JpegRead {
    jpeg_decompress_struct cinfo {};
    JpegErrors errors {};
    Image image;
    std::vector<std::uint8_t> row;
    ~JpegRead() { jpeg_destroy_decompress(&cinfo); }
};

Result<Image> decode_jpeg(std::FILE* file, std::uint32_t fit_box)
{
    const auto state = std::make_unique<JpegRead>();
    jpeg_decompress_struct& cinfo = state->cinfo;
    cinfo.err = jpeg_std_error(&state->errors.manager);
    state->errors.manager.error_exit = jpeg_error_handler;
    state->errors.manager.emit_message = jpeg_quiet;
    if (setjmp(state->errors.jump)) return fail(fmt::format("JPEG: {}", state->errors.message));
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    QZ_TRY_VOID(check_decoded_size(cinfo.image_width, cinfo.image_height,
        static_cast<std::uint64_t>(std::max(cinfo.num_components, 3))));
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_RGB);
    auto [min_width, min_height] = fit_box ? fit_dimensions(cinfo.image_width, cinfo.image_height, fit_box)
                                           : std::pair { cinfo.image_width, cinfo.image_height };
    cinfo.scale_num = 1;
    cinfo.scale_denom = dct_denominator(cinfo.image_width, cinfo.image_height, min_width, min_height);
    jpeg_start_decompress(&cinfo);
    const auto components = static_cast<std::uint32_t>(cinfo.output_components);
    Image& image = state->image;
    image.width = cinfo.output_width;
    image.height = cinfo.output_height;
    image.full_width = cinfo.image_width;
    image.full_height = cinfo.image_height;
    image.channels = cmyk ? 3 : components;
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * image.channels);
    state->row.resize(static_cast<std::size_t>(image.width) * components);
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* target = image.pixels.data()
            + static_cast<std::size_t>(cinfo.output_scanline) * image.width * image.channels;
        JSAMPROW rows[] = { cmyk ? state->row.data() : target };
        jpeg_read_scanlines(&cinfo, rows, 1);
        // Adobe's CMYK JPEGs store inverted inks: R = C x K / 255.
        if (cmyk)
            for (std::uint32_t x = 0; x < image.width; ++x) {
                const std::uint8_t* ink = state->row.data() + x * 4;
                for (int c = 0; c < 3; ++c)
                    target[x * 3 + c] = static_cast<std::uint8_t>((ink[c] * ink[3] + 127) / 255);
            }
    }
    jpeg_finish_decompress(&cinfo);
    return std::move(image);
}

// For each output index along one axis, the source indexes its span covers
// and their weights (summing to 1).
struct Tap {
    std::uint32_t first = 0;
    std::vector<double> weights;
};

std::vector<Tap> area_taps(std::uint32_t source, std::uint32_t target)
{
    std::vector<Tap> taps(target);
    double scale = static_cast<double>(source) / target;
    for (std::uint32_t i = 0; i < target; ++i) {
        double begin = i * scale;
        double end = std::min<double>((i + 1) * scale, source);
        auto first = static_cast<std::uint32_t>(std::floor(begin));
        auto last = std::min(source - 1, static_cast<std::uint32_t>(std::ceil(end) - 1));
        Tap& tap = taps[i];
        tap.first = first;
        for (std::uint32_t s = first; s <= last; ++s) {
            double covered = std::min<double>(s + 1, end) - std::max<double>(s, begin);
            tap.weights.push_back(std::max(0.0, covered) / (end - begin));
        }
    }
    return taps;
}

} // namespace

std::pair<std::uint32_t, std::uint32_t> fit_dimensions(
    std::uint32_t width, std::uint32_t height, std::uint32_t box)
{
    double ratio = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
    auto side = [&](std::uint32_t length) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(length * ratio)));
    };
    return { side(width), side(height) };
}

namespace {

// The size a PNG announces in its first chunk, IHDR, checked before libpng
// reads on (it would allocate for chunks before the pixels).
Result<void> check_png_header(const std::uint8_t* head, std::size_t size)
{
    if (size < 26 || std::memcmp(head + 12, "IHDR", 4) != 0) return fail("PNG: no IHDR chunk");
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t { head[at] } << 24) | (std::uint32_t { head[at + 1] } << 16)
            | (std::uint32_t { head[at + 2] } << 8) | std::uint32_t { head[at + 3] };
    };
    std::uint64_t depth_bytes = head[24] == 16 ? 2 : 1;
    std::uint64_t channels = 0;
    switch (head[25]) {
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
        return fail("PNG: unknown colour type");
    }
    return check_decoded_size(be32(16), be32(20), std::max<std::uint64_t>(channels * depth_bytes, 3));
}

} // namespace

namespace {

// The format by the leading bytes alone; a PNG's size is checked from its
// header before libpng reads on.
Result<Image> decode_image(std::FILE* file, std::uint32_t fit_box)
{
    std::uint8_t header[26] = {};
    std::size_t got = std::fread(header, 1, sizeof header, file);
    std::rewind(file);
    if (got >= sizeof png_signature && std::memcmp(header, png_signature, sizeof png_signature) == 0) {
        QZ_TRY_VOID(check_png_header(header, got));
        return decode_png(file);
    }
    if (got >= 2 && header[0] == 0xFF && header[1] == 0xD8) return decode_jpeg(file, fit_box);
    return fail("not a PNG or JPEG file");
}

} // namespace

Result<Image> decode_image_file(const fs::path& path, std::uint32_t fit_box)
{
    File file = QZ_TRY(open_source(path));
    return decode_image(file.get(), fit_box);
}

Result<Image> decode_image_bytes(std::span<const std::byte> bytes, std::uint32_t fit_box)
{
    if (bytes.empty()) return fail("not a PNG or JPEG file");
    // Read-only: fmemopen never writes through a "rb" stream.
    File file(::fmemopen(const_cast<std::byte*>(bytes.data()), bytes.size(), "rb"));
    if (!file) return fail(os_error_text(errno));
    return decode_image(file.get(), fit_box);
}

Image resample_area_average(const Image& image, std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t channels = image.channels;
    auto columns = area_taps(image.width, width);
    auto rows = area_taps(image.height, height);
    // Horizontal pass into floating point, then vertical.
    std::vector<double> wide(static_cast<std::size_t>(width) * image.height * channels);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* source
            = image.pixels.data() + static_cast<std::size_t>(y) * image.width * channels;
        double* target = wide.data() + static_cast<std::size_t>(y) * width * channels;
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::size_t k = 0; k < columns[x].weights.size(); ++k)
                for (std::uint32_t c = 0; c < channels; ++c)
                    target[x * channels + c]
                        += columns[x].weights[k] * source[(columns[x].first + k) * channels + c];
    }
    Image out { width, height, channels,
        std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * channels) };
    std::vector<double> sum(static_cast<std::size_t>(width) * channels);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0);
        for (std::size_t k = 0; k < rows[y].weights.size(); ++k) {
            const double* source
                = wide.data() + static_cast<std::size_t>(rows[y].first + k) * width * channels;
            double weight = rows[y].weights[k];
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] += weight * source[i];
        }
        std::uint8_t* target = out.pixels.data() + static_cast<std::size_t>(y) * width * channels;
        for (std::size_t i = 0; i < sum.size(); ++i)
            target[i] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[i]), 0L, 255L));
    }
    return out;
}

namespace {

struct JpegWrite {
    jpeg_compress_struct cinfo {};
    JpegErrors errors {};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ~JpegWrite()
    {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

} // namespace

Result<std::string> encode_jpeg(const Image& image, int quality)
{
    const auto state = std::make_unique<JpegWrite>();
    jpeg_compress_struct& cinfo = state->cinfo;
    cinfo.err = jpeg_std_error(&state->errors.manager);
    state->errors.manager.error_exit = jpeg_error_handler;
    state->errors.manager.emit_message = jpeg_quiet;
    if (setjmp(state->errors.jump)) return fail(fmt::format("JPEG: {}", state->errors.message));
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &state->buffer, &state->size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = static_cast<int>(image.channels);
    cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row[] = { const_cast<std::uint8_t*>(image.pixels.data())
            + static_cast<std::size_t>(cinfo.next_scanline) * image.width * image.channels };
        jpeg_write_scanlines(&cinfo, row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return std::string(reinterpret_cast<const char*>(state->buffer), state->size);
}

namespace {

Result<std::string> fit_and_encode(const Image& decoded)
{
    auto [width, height] = fit_dimensions(decoded.full_width, decoded.full_height);
    return encode_jpeg(resample_area_average(decoded, width, height));
}

} // namespace

Result<std::string> render_thumbnail(const fs::path& source)
{
    return fit_and_encode(QZ_TRY(decode_image_file(source, thumbnail_box)));
}

Result<std::string> render_thumbnail(std::span<const std::byte> source)
{
    return fit_and_encode(QZ_TRY(decode_image_bytes(source, thumbnail_box)));
}

} // namespace quarnel::readers::photos
