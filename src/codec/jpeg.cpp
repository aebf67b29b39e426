/*
 * Decodes JPEG data into a row sink, encodes images to JPEG through libjpeg, and reads the
 * orientation out of EXIF data. decode_jpeg picks an input, checks the header's size against the
 * limit, sets colour space and reduction, then hands rows to the sink as they come. A fatal
 * libjpeg error leaves by longjmp to the setjmp in decode_jpeg or encode_jpeg, which turns the
 * kept message into a failed result. Each holds its libjpeg struct, error state and buffers in one
 * heap object, whose destructor releases them on success and failure alike.
 */
#include "codec/decoders.h"
#include "codec/encoders.h"
#include "codec/resample.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
// jpeglib.h needs the declarations of stdio.h before it.
#include <jpeglib.h>
// After jpeglib.h: the warning a source gives at a premature end.
#include <jerror.h>

namespace quarnel::codec {

namespace {

// The manager must stay the first member: libjpeg hands back a pointer to it, which
// jpeg_error_handler casts to the whole struct.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    std::string message;
};

// Must not return, since libjpeg cannot go on after a fatal error. The text is kept before the
// jump, as the failure is built after it.
void jpeg_error_handler(j_common_ptr cinfo)
{
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    errors->message = text;
    std::longjmp(errors->jump, 1);
}

// Drops warnings, so damaged data that libjpeg can get past still yields a picture.
void jpeg_quiet(j_common_ptr, int) { }

void install_errors(jpeg_common_struct& cinfo, JpegErrors& errors)
{
    // jpeg_std_error fills in the whole manager, so the two overrides have to follow it.
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_error_handler;
    errors.manager.emit_message = jpeg_quiet;
}

// The largest of 1/8, 1/4, 1/2 that keeps both sides at least the minimum.
unsigned dct_denominator(
    std::uint32_t width, std::uint32_t height, std::uint32_t min_width, std::uint32_t min_height)
{
    // Sizes round up, as libjpeg's scaled output does. For 4000 x 3000 and a minimum of 600 x 450,
    // 1/8 gives 500 x 375, too small, and 1/4 gives 1000 x 750, so the result is 4.
    for (unsigned denominator : { 8u, 4u, 2u })
        if ((width + denominator - 1) / denominator >= min_width
            && (height + denominator - 1) / denominator >= min_height)
            return denominator;
    return 1;
}

std::uint32_t exif_number(const std::uint8_t* at, bool big_endian, int bytes)
{
    std::uint32_t value = 0;
    // Bytes 01 12 read as big-endian and 12 01 read as little-endian both give 0x0112.
    for (int i = 0; i < bytes; ++i)
        value |= std::uint32_t { at[big_endian ? i : bytes - 1 - i] } << (8 * (bytes - 1 - i));
    return value;
}

// A file read by position into a buffer of its own; at the end (or on a read
// error) the decoder is given an end-of-image marker after a warning, as
// libjpeg's own file source does.
struct FileSource {
    // Must stay first, as the callbacks cast cinfo->src to FileSource. It starts with no bytes
    // buffered, so libjpeg's first read calls source_fill.
    jpeg_source_mgr manager {};
    ByteSource* source = nullptr;
    std::array<JOCTET, 1 << 16> buffer {};
};

void source_start(j_decompress_ptr) { }

// Returns TRUE even at the end, so libjpeg does not suspend and its callers need no retry.
boolean source_fill(j_decompress_ptr cinfo)
{
    auto* file = reinterpret_cast<FileSource*>(cinfo->src);
    auto got = file->source->read(std::as_writable_bytes(std::span(file->buffer)));
    std::size_t count = got ? *got : 0;
    if (count == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        file->buffer[0] = 0xFF;
        file->buffer[1] = JPEG_EOI;
        count = 2;
    }
    file->manager.next_input_byte = file->buffer.data();
    file->manager.bytes_in_buffer = count;
    return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count)
{
    auto* file = reinterpret_cast<FileSource*>(cinfo->src);
    // A skip may run past the buffer: with 65536 bytes left in it, a skip of 70000 uses them up,
    // refills and drops 4464 more.
    while (count > 0) {
        if (static_cast<std::size_t>(count) <= file->manager.bytes_in_buffer) {
            file->manager.next_input_byte += count;
            file->manager.bytes_in_buffer -= static_cast<std::size_t>(count);
            return;
        }
        count -= static_cast<long>(file->manager.bytes_in_buffer);
        (void)source_fill(cinfo);
    }
}

void source_term(j_decompress_ptr) { }

struct JpegRead {
    jpeg_decompress_struct cinfo {};
    JpegErrors errors {};
    FileSource file;
    std::vector<std::uint8_t> samples;
    std::vector<std::uint8_t> row;
    // Does nothing to a struct that is still zeroed. It runs before the members go, so the
    // managers libjpeg points to still exist.
    ~JpegRead() { jpeg_destroy_decompress(&cinfo); }
};

// Bytes in memory are read in place and must outlive the decoding; an empty span selects the
// callbacks. Creating the decompressor clears cinfo.src, so this comes after it.
void use_source(jpeg_decompress_struct& cinfo, FileSource& file, ByteSource& source)
{
    auto bytes = source.in_memory();
    if (!bytes.empty()) {
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        return;
    }
    file.source = &source;
    file.manager.init_source = source_start;
    file.manager.fill_input_buffer = source_fill;
    file.manager.skip_input_data = source_skip;
    file.manager.resync_to_restart = jpeg_resync_to_restart;
    file.manager.term_source = source_term;
    cinfo.src = &file.manager;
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
    // Held in 64 bits so that an offset near 2^32 cannot wrap past the bounds check.
    std::uint64_t directory = exif_number(tiff.data() + 4, big_endian, 4);
    if (directory + 2 > tiff.size()) return 1;
    std::uint32_t entries = exif_number(tiff.data() + directory, big_endian, 2);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow a 2-byte count: with the directory at 8, entry 1 starts at 8
        // + 2 + 12 = 22. The count comes from the file, so each entry is checked against the end.
        std::uint64_t entry = directory + 2 + std::uint64_t { i } * 12;
        if (entry + 12 > tiff.size()) return 1;
        const std::uint8_t* at = tiff.data() + entry;
        if (exif_number(at, big_endian, 2) != 0x0112) continue;
        if (exif_number(at + 2, big_endian, 2) != 3 || exif_number(at + 4, big_endian, 4) != 1) return 1;
        // A SHORT fills the first two bytes of the four-byte value field in either byte order.
        std::uint32_t value = exif_number(at + 8, big_endian, 2);
        return value >= 1 && value <= 8 ? static_cast<std::uint8_t>(value) : 1;
    }
    return 1;
}

// The pixels go out unturned. `orientation` keeps the caller's value unless options.orientation is
// set and the file has an APP1 marker.
ImageResult<void> decode_jpeg(
    ByteSource& source, RowSink& sink, const JpegOptions& options, std::uint8_t& orientation)
{
    const auto state = std::make_unique<JpegRead>();
    jpeg_decompress_struct& cinfo = state->cinfo;
    install_errors(*reinterpret_cast<jpeg_common_struct*>(&cinfo), state->errors);
    // Set before jpeg_create_decompress, which can fail itself.
    if (setjmp(state->errors.jump)) return decoder_failure(ImageFormat::Jpeg, state->errors.message);
    jpeg_create_decompress(&cinfo);
    use_source(cinfo, state->file, source);
    // libjpeg discards APP1 data unless told to save it before the header is read.
    if (options.orientation) jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    // Checks the full size, even if a reduction follows, before the decoder's large allocations;
    // grey counts as 3 bytes a pixel.
    if (auto checked = check_size(options.limit, cinfo.image_width, cinfo.image_height,
            static_cast<std::uint64_t>(std::max(cinfo.num_components, 3)));
        !checked)
        return checked;
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1) {
            // APP1 can hold other data, such as XMP, which gives 1 here, so the search goes on
            // until a marker records a turn.
            orientation = exif_orientation({ marker->data, marker->data_length });
            if (orientation != 1) break;
        }
    bool cmyk = false;
    if (options.pixels == JpegPixels::Rgb) {
        cinfo.out_color_space = JCS_RGB;
    } else {
        // libjpeg converts YCCK to CMYK but not to RGB, so both are taken as CMYK and turned into
        // RGB below.
        cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_RGB);
    }
    if (options.fit_box) {
        auto [min_width, min_height] = fit_dimensions(cinfo.image_width, cinfo.image_height, options.fit_box);
        cinfo.scale_num = 1;
        // The reduced picture is still no smaller than the fitted size; the exact fit is left to
        // the sink.
        cinfo.scale_denom = dct_denominator(cinfo.image_width, cinfo.image_height, min_width, min_height);
    }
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
            // output_scanline has already moved past these rows: at 24 after a call that gave 8,
            // the first is row 16.
            const std::uint32_t y = cinfo.output_scanline - got + i;
            if (!cmyk) {
                sink.row(y, cinfo.output_width, rows[i]);
                continue;
            }
            // Adobe's CMYK JPEGs store inverted inks: R = C x K / 255.
            for (std::uint32_t x = 0; x < cinfo.output_width; ++x) {
                const std::uint8_t* ink = rows[i] + x * 4;
                // Adding 127 rounds to nearest: ink 200 with K 128 gives (25600 + 127) / 255 =
                // 100.
                for (int c = 0; c < 3; ++c)
                    state->row[x * 3 + c] = static_cast<std::uint8_t>((ink[c] * ink[3] + 127) / 255);
            }
            sink.row(y, cinfo.output_width, state->row.data());
        }
    }
    jpeg_finish_decompress(&cinfo);
    return {};
}

namespace {

struct JpegWrite {
    jpeg_compress_struct cinfo {};
    JpegErrors errors {};
    // Allocated by jpeg_mem_dest with malloc; jpeg_destroy_compress does not free it.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ~JpegWrite()
    {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

} // namespace

ImageResult<std::string> encode_jpeg(const Image& image, int quality)
{
    const auto state = std::make_unique<JpegWrite>();
    jpeg_compress_struct& cinfo = state->cinfo;
    install_errors(*reinterpret_cast<jpeg_common_struct*>(&cinfo), state->errors);
    if (setjmp(state->errors.jump)) return decoder_failure(ImageFormat::Jpeg, state->errors.message);
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &state->buffer, &state->size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = static_cast<int>(image.channels);
    cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space set, and resets the quality, so it stands between the two.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row[] = { const_cast<std::uint8_t*>(image.pixels.data())
            + static_cast<std::size_t>(cinfo.next_scanline) * image.width * image.channels };
        jpeg_write_scanlines(&cinfo, row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Copied out because the state's destructor frees the buffer; the size is final once
    // jpeg_finish_compress has run.
    return std::string(reinterpret_cast<const char*>(state->buffer), state->size);
}

} // namespace quarnel::codec
