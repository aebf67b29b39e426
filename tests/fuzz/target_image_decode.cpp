// A picture from a device or a backup (PNG, JPEG or TIFF) decoded to RGBA
// within a pixel bound, and the result encoded again as PNG; and the same
// bytes through the photo grid's thumbnail decoder (PNG, interlaced or not,
// JPEG, HEIF/HEIC), averaged into the 400 x 400 box and encoded as JPEG.
#include "device/services/images/images.h"
#include "fuzz_input.h"
#include "readers/photos/thumbnail_image.h"

#include <cstdlib>

using namespace quarnel::device::services::images;
namespace photos = quarnel::readers::photos;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A bound the run can afford: 4 MB of RGBA at most.
    constexpr std::uint64_t max_pixels = 1 << 20;
    auto bytes = quarnel::fuzz::bytes_of(data, size);
    auto image = decode_image(bytes, max_pixels);
    if (image) {
        if (std::uint64_t(image->width) * image->height > max_pixels) std::abort();
        if (image->width <= 64 && image->height <= 64) (void)encode_png(*image);
    }
    if (auto thumbnail = photos::render_thumbnail(bytes); thumbnail && thumbnail->empty()) std::abort();
    return 0;
}
