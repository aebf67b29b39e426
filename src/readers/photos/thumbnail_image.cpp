#include "readers/photos/thumbnail_image.h"

#include "core/handles.h"
#include "platform/files/regular_files.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <libheif/heif.h>
#include <png.h>
// jpeglib.h needs the declarations of stdio.h before it.
#include <jpeglib.h>
#include <unistd.h>

namespace quarnel::readers::photos {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Result<File> open_source(const fs::path& path)
{
    auto opened = platform::open_regular(path);
    if (!opened) return platform::fail_os(opened.error());
    core::UniqueFd fd = std::move(*opened);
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

// Receives a decoded picture's pixels a row at a time: rows top to bottom,
// or an interlaced picture's passes, each row of a pass holding every
// step-th pixel of a source row. A whole picture kept in memory, or the
// averages of a fitted one.
class RowSink {
public:
    virtual ~RowSink() = default;
    // The rows to come: width x height pixels of 1 or 3 channels, of a
    // picture whose header gives full_width x full_height.
    virtual void begin(const Image& shape) = 0;
    // `count` pixels of source row y, at columns first, first + step, ...
    virtual void pixels(std::uint32_t y, std::uint32_t first, std::uint32_t step, std::uint32_t count,
        const std::uint8_t* pixels)
        = 0;
    void row(std::uint32_t y, std::uint32_t width, const std::uint8_t* row) { pixels(y, 0, 1, width, row); }
};

// Keeps every pixel.
class WholeImage final : public RowSink {
public:
    void begin(const Image& shape) override
    {
        m_image = shape;
        m_image.pixels.resize(static_cast<std::size_t>(shape.width) * shape.height * shape.channels);
    }
    void pixels(std::uint32_t y, std::uint32_t first, std::uint32_t step, std::uint32_t count,
        const std::uint8_t* from) override
    {
        const std::size_t channels = m_image.channels;
        if (y >= m_image.height || first >= m_image.width) return;
        count = std::min(count, (m_image.width - first + step - 1) / step);
        std::uint8_t* to
            = m_image.pixels.data() + (static_cast<std::size_t>(y) * m_image.width + first) * channels;
        if (step == 1) return (void)std::memcpy(to, from, count * channels);
        for (std::uint32_t k = 0; k < count; ++k)
            std::memcpy(to + static_cast<std::size_t>(k) * step * channels, from + k * channels, channels);
    }
    Image take() { return std::move(m_image); }

private:
    Image m_image;
};

// Area weights in fixed point, units of 2^-16: sums of integers do not
// depend on the order the pixels come in, so an interlaced picture averages
// to exactly what the same pixels give row by row.
constexpr unsigned weight_bits = 16;
constexpr std::uint32_t weight_one = 1u << weight_bits;

// For each source index along one axis, the output indexes whose span
// covers it and its share of each (every output's shares sum to 2^16).
struct Shares {
    struct Share {
        std::uint32_t target = 0;
        std::uint32_t weight = 0;
    };
    std::vector<std::uint32_t> first; // per source index, into `all`; one more at the end
    std::vector<Share> all;
    std::span<const Share> of(std::uint32_t source) const
    {
        return { all.data() + first[source], all.data() + first[source + 1] };
    }
};

Shares area_shares(std::uint32_t source, std::uint32_t target)
{
    // Each output's span begins where the one before ended, so the shares
    // come in the order of their source index: they are stored as they come,
    // and only counted per source index (4 bytes each, for a picture
    // millions of rows high).
    Shares shares;
    shares.first.assign(std::size_t { source } + 1, 0);
    double scale = static_cast<double>(source) / target;
    for (std::uint32_t i = 0; i < target; ++i) {
        double begin = i * scale;
        double end = std::min<double>((i + 1) * scale, source);
        auto first = static_cast<std::uint32_t>(std::floor(begin));
        auto last = std::min(source - 1, static_cast<std::uint32_t>(std::ceil(end) - 1));
        // Rounded cumulatively, so the integer shares sum to exactly 2^16.
        double covered_so_far = 0;
        std::uint32_t given = 0;
        for (std::uint32_t s = first; s <= last; ++s) {
            covered_so_far += std::max(0.0, std::min<double>(s + 1, end) - std::max<double>(s, begin));
            auto upto = s == last
                ? weight_one
                : std::min(weight_one,
                    static_cast<std::uint32_t>(std::lround(covered_so_far / (end - begin) * weight_one)));
            if (upto > given) {
                shares.all.push_back({ i, upto - given });
                ++shares.first[std::size_t { s } + 1];
            }
            given = std::max(given, upto);
        }
    }
    for (std::size_t s = 1; s < shares.first.size(); ++s)
        shares.first[s] += shares.first[s - 1];
    return shares;
}

// Area-averages the pixels into a picture of the target size as they
// arrive: only the target's sums are held, never the source (a
// 16384-pixel-wide PNG costs one source row at a time, interlaced or not).
// A target of 0 x 0 is the source picture fitted into `box`.
class AreaAverage final : public RowSink {
public:
    AreaAverage(std::uint32_t width, std::uint32_t height, std::uint32_t box = 0)
        : m_width(width)
        , m_height(height)
        , m_box(box)
    {
    }

    void begin(const Image& shape) override
    {
        if (m_box) std::tie(m_width, m_height) = fit_dimensions(shape.full_width, shape.full_height, m_box);
        m_channels = shape.channels;
        m_source_width = shape.width;
        m_columns = area_shares(shape.width, m_width);
        m_rows = area_shares(shape.height, m_height);
        m_sums.assign(static_cast<std::size_t>(m_width) * m_height * m_channels, 0);
        m_wide.assign(static_cast<std::size_t>(m_width) * m_channels, 0);
    }

    void pixels(std::uint32_t y, std::uint32_t first, std::uint32_t step, std::uint32_t count,
        const std::uint8_t* source) override
    {
        if (y + 1 >= m_rows.first.size()) return;
        const std::uint32_t channels = m_channels;
        std::fill(m_wide.begin(), m_wide.end(), 0);
        // At most 2^16 x 255 per output: a 32-bit sum.
        for (std::uint32_t k = 0, x = first; k < count && x < m_source_width; ++k, x += step) {
            const std::uint8_t* from = source + static_cast<std::size_t>(k) * channels;
            for (const auto& share : m_columns.of(x)) {
                std::uint32_t* to = m_wide.data() + static_cast<std::size_t>(share.target) * channels;
                for (std::uint32_t c = 0; c < channels; ++c)
                    to[c] += share.weight * from[c];
            }
        }
        for (const auto& share : m_rows.of(y)) {
            std::uint64_t* sum = m_sums.data() + static_cast<std::size_t>(share.target) * m_wide.size();
            for (std::size_t i = 0; i < m_wide.size(); ++i)
                sum[i] += std::uint64_t { share.weight } * m_wide[i];
        }
    }

    Image take() const
    {
        Image out { m_width, m_height, m_channels, std::vector<std::uint8_t>(m_sums.size()) };
        out.full_width = m_width;
        out.full_height = m_height;
        constexpr std::uint64_t half = std::uint64_t { 1 } << (2 * weight_bits - 1);
        for (std::size_t i = 0; i < m_sums.size(); ++i)
            out.pixels[i] = static_cast<std::uint8_t>(
                std::min<std::uint64_t>(255, (m_sums[i] + half) >> (2 * weight_bits)));
        return out;
    }

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::uint32_t m_box;
    std::uint32_t m_channels = 0;
    std::uint32_t m_source_width = 0;
    Shares m_columns;
    Shares m_rows;
    std::vector<std::uint64_t> m_sums;
    std::vector<std::uint32_t> m_wide;
};

Image shape_of(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::uint32_t full_width,
    std::uint32_t full_height)
{
    Image shape { width, height, channels, {} };
    shape.full_width = full_width;
    shape.full_height = full_height;
    return shape;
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
    std::vector<std::uint8_t> row;
    ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Every row goes to the sink as it is decoded. An interlaced (Adam7)
// picture comes in seven passes, each a small picture of every 8th, 4th or
// 2nd pixel; libpng is left to give the passes as they are (no interlace
// handling, which would need the whole picture), and each pass's pixels go
// to their places in the picture.
Result<void> decode_png(std::FILE* file, RowSink& sink)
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
    const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    png_read_update_info(png, info);
    auto channels = static_cast<std::uint32_t>(png_get_channels(png, info));
    if (channels != 1 && channels != 3) return fail("PNG: unexpected channel count");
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

std::uint32_t exif_number(const std::uint8_t* at, bool big_endian, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= std::uint32_t { at[big_endian ? i : bytes - 1 - i] } << (8 * (bytes - 1 - i));
    return value;
}

} // namespace

std::uint8_t exif_orientation(std::span<const std::uint8_t> app1)
{
    // "Exif" 0 0, then a TIFF header: byte order, 42, the offset of the
    // first directory; the Orientation entry (0x0112) is a SHORT in it.
    constexpr std::uint8_t exif_mark[] = { 'E', 'x', 'i', 'f', 0, 0 };
    if (app1.size() < 6 + 8 || std::memcmp(app1.data(), exif_mark, 6) != 0) return 1;
    std::span<const std::uint8_t> tiff = app1.subspan(6);
    bool big_endian = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big_endian && !(tiff[0] == 'I' && tiff[1] == 'I')) return 1;
    if (exif_number(tiff.data() + 2, big_endian, 2) != 42) return 1;
    std::uint64_t directory = exif_number(tiff.data() + 4, big_endian, 4);
    if (directory + 2 > tiff.size()) return 1;
    std::uint32_t entries = exif_number(tiff.data() + directory, big_endian, 2);
    for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint64_t entry = directory + 2 + std::uint64_t { i } * 12;
        if (entry + 12 > tiff.size()) return 1;
        const std::uint8_t* at = tiff.data() + entry;
        if (exif_number(at, big_endian, 2) != 0x0112) continue;
        if (exif_number(at + 2, big_endian, 2) != 3 || exif_number(at + 4, big_endian, 4) != 1) return 1;
        std::uint32_t value = exif_number(at + 8, big_endian, 2);
        return value >= 1 && value <= 8 ? static_cast<std::uint8_t>(value) : 1;
    }
    return 1;
}

namespace {

struct JpegRead {
    jpeg_decompress_struct cinfo {};
    JpegErrors errors {};
    std::vector<std::uint8_t> samples;
    std::vector<std::uint8_t> row;
    ~JpegRead() { jpeg_destroy_decompress(&cinfo); }
};

// With a fit box the picture is decoded at the smallest DCT scale that still
// covers it fitted into the box, so the averaging only ever shrinks it.
Result<void> decode_jpeg(std::FILE* file, std::uint32_t fit_box, RowSink& sink, std::uint8_t& orientation)
{
    const auto state = std::make_unique<JpegRead>();
    jpeg_decompress_struct& cinfo = state->cinfo;
    cinfo.err = jpeg_std_error(&state->errors.manager);
    state->errors.manager.error_exit = jpeg_error_handler;
    state->errors.manager.emit_message = jpeg_quiet;
    if (setjmp(state->errors.jump)) return fail(fmt::format("JPEG: {}", state->errors.message));
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    QZ_TRY_VOID(check_decoded_size(cinfo.image_width, cinfo.image_height,
        static_cast<std::uint64_t>(std::max(cinfo.num_components, 3))));
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1) {
            orientation = exif_orientation({ marker->data, marker->data_length });
            if (orientation != 1) break;
        }
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_RGB);
    auto [min_width, min_height] = fit_box ? fit_dimensions(cinfo.image_width, cinfo.image_height, fit_box)
                                           : std::pair { cinfo.image_width, cinfo.image_height };
    cinfo.scale_num = 1;
    cinfo.scale_denom = dct_denominator(cinfo.image_width, cinfo.image_height, min_width, min_height);
    jpeg_start_decompress(&cinfo);
    const auto components = static_cast<std::uint32_t>(cinfo.output_components);
    const std::uint32_t channels = cmyk ? 3 : components;
    sink.begin(
        shape_of(cinfo.output_width, cinfo.output_height, channels, cinfo.image_width, cinfo.image_height));
    // Several rows a call: the decoder's own unit of work at this scale.
    const auto batch = static_cast<std::uint32_t>(std::max(1, cinfo.rec_outbuf_height));
    const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * components;
    state->samples.resize(stride * batch);
    state->row.resize(static_cast<std::size_t>(cinfo.output_width) * 3);
    JSAMPROW rows[16];
    for (std::uint32_t i = 0; i < batch && i < 16; ++i)
        rows[i] = state->samples.data() + i * stride;
    while (cinfo.output_scanline < cinfo.output_height) {
        JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, std::min(batch, 16u));
        for (JDIMENSION i = 0; i < got; ++i) {
            const std::uint32_t y = cinfo.output_scanline - got + i;
            if (!cmyk) {
                sink.row(y, cinfo.output_width, rows[i]);
                continue;
            }
            // Adobe's CMYK JPEGs store inverted inks: R = C x K / 255.
            for (std::uint32_t x = 0; x < cinfo.output_width; ++x) {
                const std::uint8_t* ink = rows[i] + x * 4;
                for (int c = 0; c < 3; ++c)
                    state->row[x * 3 + c] = static_cast<std::uint8_t>((ink[c] * ink[3] + 127) / 255);
            }
            sink.row(y, cinfo.output_width, state->row.data());
        }
    }
    jpeg_finish_decompress(&cinfo);
    return {};
}

struct HeifContextFree {
    void operator()(heif_context* context) const noexcept { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const noexcept { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
    void operator()(heif_image* image) const noexcept { heif_image_release(image); }
};

// The smallest side whose square holds as many 3-byte pixels as the bound.
constexpr int max_heif_side = [] {
    int side = 1;
    while (std::uint64_t(side) * std::uint64_t(side) * 3 < max_decoded_image_bytes)
        ++side;
    return side;
}();

Result<void> heif_failed(const heif_error& error)
{
    return fail(fmt::format("HEIF: {}", error.message ? error.message : "decoder error"));
}

// The primary picture of a HEIF/HEIC file, as libheif gives it with the
// file's own transforms (rotation, mirroring, crop) applied. Its size is
// checked from the boxes (libheif reads only those before decoding) before
// anything is decoded.
Result<void> decode_heif(std::span<const std::uint8_t> bytes, RowSink& sink)
{
    std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context) return fail("HEIF decoder could not start");
    // The image's own size is checked below, but libheif allocates a grid
    // picture by the grid's description, which may claim far more (a file
    // of 682 bytes asked for 14441 x 27759): its own limit, a side whose
    // square holds the bound's pixels, refuses that before allocating.
    heif_context_set_maximum_image_size_limit(context.get(), max_heif_side);
    if (auto read
        = heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr);
        read.code != heif_error_Ok)
        return heif_failed(read);
    heif_image_handle* raw_handle = nullptr;
    if (auto got = heif_context_get_primary_image_handle(context.get(), &raw_handle);
        got.code != heif_error_Ok)
        return heif_failed(got);
    std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(raw_handle);
    int width = heif_image_handle_get_width(handle.get());
    int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) return fail("image has no pixels");
    QZ_TRY_VOID(check_decoded_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 3));
    heif_image* raw_image = nullptr;
    if (auto decoded = heif_decode_image(
            handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
        decoded.code != heif_error_Ok)
        return heif_failed(decoded);
    std::unique_ptr<heif_image, HeifImageRelease> image(raw_image);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    int plane_width = heif_image_get_width(image.get(), heif_channel_interleaved);
    int plane_height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || plane_width <= 0 || plane_height <= 0 || stride < plane_width * 3)
        return fail("HEIF: no picture decoded");
    auto w = static_cast<std::uint32_t>(plane_width);
    auto h = static_cast<std::uint32_t>(plane_height);
    sink.begin(shape_of(w, h, 3, w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        sink.row(y, w, plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride));
    return {};
}

enum class Format : std::uint8_t { Png, Jpeg, Heif, Other };

Format format_of(std::span<const std::uint8_t> head)
{
    static constexpr std::uint8_t png_signature[] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };
    if (head.size() >= sizeof png_signature
        && std::memcmp(head.data(), png_signature, sizeof png_signature) == 0)
        return Format::Png;
    if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8) return Format::Jpeg;
    // An ISO media file whose major brand is a still-image one; a MOV
    // or MP4 video has "ftyp" too, with another brand.
    static constexpr std::string_view heif_brands[]
        = { "heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1", "avif", "avis" };
    if (head.size() >= 12 && std::memcmp(head.data() + 4, "ftyp", 4) == 0) {
        std::string_view brand(reinterpret_cast<const char*>(head.data() + 8), 4);
        if (std::find(std::begin(heif_brands), std::end(heif_brands), brand) != std::end(heif_brands))
            return Format::Heif;
    }
    return Format::Other;
}

constexpr std::string_view unknown_format = "not a PNG, JPEG or HEIF file";

// The rest of a HEIF file, whole and bounded: libheif parses from memory.
Result<std::vector<std::uint8_t>> read_heif_file(std::FILE* file)
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got == 0) break;
        if (bytes.size() + got > max_heif_source_bytes)
            return fail(fmt::format("HEIF file larger than {} bytes", max_heif_source_bytes));
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (std::ferror(file)) return fail(os_error_text(errno));
    return bytes;
}

// The format by the leading bytes alone; a PNG's size is checked from its
// header before libpng reads on. `whole` is the file's bytes when they are
// in memory already.
Result<void> decode_image(std::FILE* file, std::span<const std::uint8_t> whole, std::uint32_t fit_box,
    RowSink& sink, std::uint8_t& orientation)
{
    std::uint8_t header[26] = {};
    std::size_t got = std::fread(header, 1, sizeof header, file);
    std::rewind(file);
    switch (format_of({ header, got })) {
    case Format::Png:
        QZ_TRY_VOID(check_png_header(header, got));
        return decode_png(file, sink);
    case Format::Jpeg:
        return decode_jpeg(file, fit_box, sink, orientation);
    case Format::Heif: {
        if (!whole.empty()) return decode_heif(whole, sink);
        auto bytes = QZ_TRY(read_heif_file(file));
        return decode_heif(bytes, sink);
    }
    case Format::Other:
        break;
    }
    return fail(std::string(unknown_format));
}

// A whole decoded picture, or the failure.
template<typename Decode> Result<Image> whole_image(Decode decode)
{
    WholeImage sink;
    std::uint8_t orientation = 1;
    QZ_TRY_VOID(decode(sink, orientation));
    Image image = sink.take();
    image.orientation = orientation;
    return image;
}

File memory_stream(std::span<const std::byte> bytes)
{
    // Read-only: fmemopen never writes through a "rb" stream.
    return File(::fmemopen(const_cast<std::byte*>(bytes.data()), bytes.size(), "rb"));
}

std::span<const std::uint8_t> as_octets(std::span<const std::byte> bytes)
{
    return { reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() };
}

} // namespace

bool is_decodable_image(std::span<const std::byte> head)
{
    return format_of(as_octets(head)) != Format::Other;
}

Result<Image> decode_image_file(const fs::path& path, std::uint32_t fit_box)
{
    File file = QZ_TRY(open_source(path));
    return whole_image([&](RowSink& sink, std::uint8_t& orientation) {
        return decode_image(file.get(), {}, fit_box, sink, orientation);
    });
}

Result<Image> decode_image_bytes(std::span<const std::byte> bytes, std::uint32_t fit_box)
{
    if (bytes.empty()) return fail(std::string(unknown_format));
    File file = memory_stream(bytes);
    if (!file) return fail(os_error_text(errno));
    return whole_image([&](RowSink& sink, std::uint8_t& orientation) {
        return decode_image(file.get(), as_octets(bytes), fit_box, sink, orientation);
    });
}

Image resample_area_average(const Image& image, std::uint32_t width, std::uint32_t height)
{
    AreaAverage sink(width, height);
    sink.begin(image);
    const std::size_t stride = static_cast<std::size_t>(image.width) * image.channels;
    for (std::uint32_t y = 0; y < image.height; ++y)
        sink.row(y, image.width, image.pixels.data() + y * stride);
    return sink.take();
}

Image apply_orientation(const Image& image, std::uint8_t orientation)
{
    if (orientation <= 1 || orientation > 8) return image;
    const std::uint32_t w = image.width;
    const std::uint32_t h = image.height;
    const std::uint32_t channels = image.channels;
    bool turned = orientation >= 5;
    Image out { turned ? h : w, turned ? w : h, channels, std::vector<std::uint8_t>(image.pixels.size()) };
    out.full_width = out.width;
    out.full_height = out.height;
    // The stored pixel that stands at (x, y) once the picture is upright:
    // 5 to 8 swap the axes, then each orientation mirrors none, one or both.
    const bool mirror_x = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool mirror_y = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::uint32_t u = turned ? y : x;
            std::uint32_t v = turned ? x : y;
            std::uint32_t sx = mirror_x ? w - 1 - u : u;
            std::uint32_t sy = mirror_y ? h - 1 - v : v;
            std::memcpy(out.pixels.data() + (static_cast<std::size_t>(y) * out.width + x) * channels,
                image.pixels.data() + (static_cast<std::size_t>(sy) * w + sx) * channels, channels);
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

// Decodes straight into the fitted picture, stands it upright and encodes it.
Result<std::string> fit_and_encode(std::FILE* file, std::span<const std::uint8_t> whole)
{
    AreaAverage sink(0, 0, thumbnail_box);
    std::uint8_t orientation = 1;
    QZ_TRY_VOID(decode_image(file, whole, thumbnail_box, sink, orientation));
    return encode_jpeg(apply_orientation(sink.take(), orientation));
}

} // namespace

Result<std::string> render_thumbnail(const fs::path& source)
{
    File file = QZ_TRY(open_source(source));
    return fit_and_encode(file.get(), {});
}

Result<std::string> render_thumbnail(std::span<const std::byte> source)
{
    if (source.empty()) return fail(std::string(unknown_format));
    File file = memory_stream(source);
    if (!file) return fail(os_error_text(errno));
    return fit_and_encode(file.get(), as_octets(source));
}

} // namespace quarnel::readers::photos
