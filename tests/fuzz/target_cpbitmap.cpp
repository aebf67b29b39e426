// A wallpaper's raw bitmap from the device, decoded to PNG.
#include "device/services/wallpaper/cpbitmap.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)quarnel::device::services::wallpaper::decode_cpbitmap(quarnel::fuzz::bytes_of(data, size));
    return 0;
}
