// A picture from a device or a backup (PNG, JPEG or TIFF) decoded to RGBA
// within a pixel bound, and the result encoded again as PNG.
#include "device/services/images/images.h"
#include "fuzz_input.h"

#include <cstdlib>

using namespace quarnel::device::services::images;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A bound the run can afford: 4 MB of RGBA at most.
    constexpr std::uint64_t max_pixels = 1 << 20;
    auto image = decode_image(quarnel::fuzz::bytes_of(data, size), max_pixels);
    if (!image) return 0;
    if (std::uint64_t(image->width) * image->height > max_pixels) std::abort();
    if (image->width <= 64 && image->height <= 64) (void)encode_png(*image);
    return 0;
}
