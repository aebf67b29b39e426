/*
 * Turns picture bytes, from a file or from memory, into decoded pixels or a finished JPEG. Both
 * inputs become a codec::ByteSource, from which decode_image picks a decoder and sends the pixels
 * into a sink: WholeImage for callers that want the picture, AreaAverage for thumbnails. The
 * orientation comes back beside the pixels; whole_image only records it, while fit_and_encode
 * applies it. Codec errors stay typed until in_thumbnail_words turns them into text.
 */
#include "readers/photos/thumbnail_image.h"

#include "codec/decoders.h"
#include "codec/encoders.h"
#include "core/handles.h"
#include "platform/files/regular_files.h"
#include "platform/sys_error.h"

#include <fmt/format.h>

namespace quarnel::readers::photos {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view unknown_format = "not a PNG, JPEG or HEIF file";
constexpr codec::SizeLimit size_limit { codec::SizeLimit::Kind::Bytes, max_decoded_image_bytes };

// The codec's failure in the words the thumbnails have always used.
CommandError failure_text(const codec::ImageError& error)
{
    auto name = codec::format_name(error.format);
    switch (error.fault) {
    case codec::ImageFault::UnknownFormat:
        return CommandError(std::string(unknown_format));
    case codec::ImageFault::NoPixels:
        return CommandError("image has no pixels");
    case codec::ImageFault::TooLarge:
        return CommandError(fmt::format(
            "image of {}x{} needs more than {} bytes", error.width, error.height, max_decoded_image_bytes));
    case codec::ImageFault::SourceTooLarge:
        return CommandError(fmt::format("HEIF file larger than {} bytes", error.limit));
    case codec::ImageFault::CannotStart:
        return CommandError(fmt::format("{} decoder could not start", name));
    case codec::ImageFault::Decoder:
        return CommandError(fmt::format("{}: {}", name, error.detail));
    case codec::ImageFault::System:
        return platform::os_failure(error.system);
    }
    // Reached only by a fault value that no case above names.
    return CommandError(error.detail);
}

template<typename T> Result<T> in_thumbnail_words(codec::ImageResult<T> result)
{
    if (!result) return fail(failure_text(result.error()));
    // A void result holds no value to move out, so that branch must be dropped at compile time.
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

// The format by the leading bytes alone; a PNG's size is checked from its
// header before libpng reads on.
codec::ImageResult<void> decode_image(
    codec::ByteSource& source, std::uint32_t fit_box, codec::RowSink& sink, std::uint8_t& orientation)
{
    // In a PNG, 26 bytes reach through the signature (8), the IHDR length and type (8), width and
    // height (8), bit depth and colour type (2).
    std::byte header[26] = {};
    auto peeked = source.peek(header);
    // A failed peek counts as zero bytes, and the span covers only what was got, so the array's
    // zero filling is never sniffed.
    std::size_t got = peeked ? *peeked : 0;
    std::span<const std::byte> head(header, got);
    auto sniffed = codec::sniff_format(head);
    if (sniffed.png) {
        if (auto checked = codec::check_png_header(head, size_limit); !checked) return checked;
        return codec::decode_png(source, sink, { codec::PngPixels::GreyOrRgb, size_limit });
    }
    if (sniffed.jpeg) {
        // Only this path takes fit_box and writes orientation; for PNG and HEIF the caller's
        // starting value stands, so it must be set beforehand.
        codec::JpegOptions options { codec::JpegPixels::AsStored, size_limit, fit_box, true };
        return codec::decode_jpeg(source, sink, options, orientation);
    }
    if (sniffed.heif) {
        // Bytes already in memory are decoded in place, without a copy; the source size bound
        // applies only to the read below.
        if (auto whole = source.in_memory(); !whole.empty())
            return codec::decode_heif(whole, sink, size_limit);
        auto bytes = codec::read_whole(source, max_heif_source_bytes);
        if (!bytes) return std::unexpected(bytes.error());
        return codec::decode_heif(*bytes, sink, size_limit);
    }
    return codec::image_failure(codec::ImageFault::UnknownFormat);
}

// A whole decoded picture.
Result<Image> whole_image(codec::ByteSource& source, std::uint32_t fit_box)
{
    codec::WholeImage sink;
    std::uint8_t orientation = 1;
    QZ_TRY_VOID(in_thumbnail_words(decode_image(source, fit_box, sink, orientation)));
    Image image = sink.take();
    image.orientation = orientation;
    return image;
}

// Decodes straight into the fitted picture, stands it upright and encodes it.
Result<std::string> fit_and_encode(codec::ByteSource& source)
{
    codec::AreaAverage sink(0, 0, thumbnail_box);
    std::uint8_t orientation = 1;
    // The decoder and the sink must get the same box. A 4000x3000 JPEG fits as 400x300: decoded at
    // 1/8 it is 500x375, which the averaging still shrinks.
    QZ_TRY_VOID(in_thumbnail_words(decode_image(source, thumbnail_box, sink, orientation)));
    // Turning comes after shrinking, so it moves few pixels, and the square box still holds the
    // picture once its sides are swapped.
    return encode_jpeg(apply_orientation(sink.take(), orientation));
}

Result<core::UniqueFd> open_source(const fs::path& path)
{
    auto opened = platform::open_regular(path);
    if (!opened) return platform::fail_os(opened.error());
    return std::move(*opened);
}

} // namespace

bool is_decodable_image(std::span<const std::byte> head)
{
    auto sniffed = codec::sniff_format(head);
    return sniffed.png || sniffed.jpeg || sniffed.heif;
}

Result<Image> decode_image_file(const fs::path& path, std::uint32_t fit_box)
{
    // The source gets only the descriptor's number, so fd must stay in scope until decoding ends.
    core::UniqueFd fd = QZ_TRY(open_source(path));
    auto source = codec::ByteSource::file(fd.get());
    return whole_image(source, fit_box);
}

Result<Image> decode_image_bytes(std::span<const std::byte> bytes, std::uint32_t fit_box)
{
    // Empty input is answered as an unknown format before any source is made.
    if (bytes.empty()) return fail(std::string(unknown_format));
    auto source = codec::ByteSource::memory(bytes);
    return whole_image(source, fit_box);
}

Result<std::string> encode_jpeg(const Image& image, int quality)
{
    return in_thumbnail_words(codec::encode_jpeg(image, quality));
}

Result<std::string> render_thumbnail(const fs::path& source)
{
    core::UniqueFd fd = QZ_TRY(open_source(source));
    auto bytes = codec::ByteSource::file(fd.get());
    return fit_and_encode(bytes);
}

Result<std::string> render_thumbnail(std::span<const std::byte> source)
{
    if (source.empty()) return fail(std::string(unknown_format));
    auto bytes = codec::ByteSource::memory(source);
    return fit_and_encode(bytes);
}

} // namespace quarnel::readers::photos
