// A picture from a device or a backup (PNG, JPEG or TIFF) decoded to RGBA
// within a pixel bound, and the result encoded again as PNG; and the same
// bytes through the photo grid's thumbnail decoder (PNG, interlaced or not,
// JPEG, HEIF/HEIC), averaged into the 400 x 400 box and encoded as JPEG.
// Small pictures only: the decoders' own bounds admit pictures of hundreds
// of megabytes, whose every run would take seconds, so inputs larger than a
// few kilobytes, and pictures whose header declares more than 64k pixels (or
// declares no size the target can find), are left out; the bounds
// themselves have tests of their own.
#include "core/bytes.h"
#include "device/services/images/images.h"
#include "fuzz_input.h"
#include "readers/photos/thumbnail_image.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

using namespace quarnel::device::services::images;
namespace photos = quarnel::readers::photos;

namespace {

constexpr std::size_t max_input_bytes = 8 << 10;
constexpr std::uint64_t max_declared_pixels = 1 << 16;

// The width and height the header declares: PNG's IHDR, a JPEG's first
// frame header (SOF0 to SOF15 but DHT, JPG and DAC), HEIF's largest "ispe"
// box, TIFF's are not looked for (the pixel bound of decode_image covers it).
std::optional<std::uint64_t> declared_pixels(std::string_view bytes)
{
    const char* at = bytes.data();
    if (bytes.size() >= 24 && bytes.starts_with("\x89PNG"))
        return std::uint64_t(quarnel::core::load_be32(at + 16)) * quarnel::core::load_be32(at + 20);
    if (bytes.starts_with("\xff\xd8")) {
        for (std::size_t i = 2; i + 9 <= bytes.size(); ++i) {
            auto marker = static_cast<unsigned char>(bytes[i + 1]);
            if (static_cast<unsigned char>(bytes[i]) == 0xff && marker >= 0xc0 && marker <= 0xcf
                && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
                return std::uint64_t(quarnel::core::load_be<std::uint16_t>(at + i + 5))
                    * quarnel::core::load_be<std::uint16_t>(at + i + 7);
        }
        return std::nullopt;
    }
    // A grid's size comes from its tiles and its own rows and columns: left out.
    if (bytes.find("grid") != std::string_view::npos) return std::nullopt;
    // Every "ispe" counts: a picture may carry several.
    std::optional<std::uint64_t> largest;
    for (auto ispe = bytes.find("ispe"); ispe != std::string_view::npos && ispe + 16 <= bytes.size();
         ispe = bytes.find("ispe", ispe + 1))
        largest = std::max(largest.value_or(0),
            std::uint64_t(quarnel::core::load_be32(at + ispe + 8))
                * quarnel::core::load_be32(at + ispe + 12));
    return largest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > max_input_bytes) return 0;
    constexpr std::uint64_t max_pixels = max_declared_pixels;
    auto bytes = quarnel::fuzz::bytes_of(data, size);
    auto image = decode_image(bytes, max_pixels);
    if (image) {
        if (std::uint64_t(image->width) * image->height > max_pixels) std::abort();
        if (image->width <= 64 && image->height <= 64) (void)encode_png(*image);
    }
    auto declared = declared_pixels(quarnel::fuzz::text_of(data, size));
    if (!declared || *declared > max_declared_pixels) return 0;
    if (auto thumbnail = photos::render_thumbnail(bytes); thumbnail && thumbnail->empty()) std::abort();
    return 0;
}
