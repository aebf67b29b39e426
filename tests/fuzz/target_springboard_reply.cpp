// SpringBoard's answer to "getWallpaperPreviewImage" in lockdown's framing,
// read for both screens.
#include "device/services/wallpaper/springboard_preview.h"
#include "device/transport/plist_framing.h"
#include "fuzz_input.h"

using namespace quarnel::device;

// Hands one framed reply, once lockdown_receive has decoded it, to the wallpaper reader twice, so
// that the same property list is looked up under both screen names. Input that does not decode
// ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto stream = quarnel::fuzz::replay_stream(quarnel::fuzz::bytes_of(data, size));
    auto reply = transport::lockdown_receive(stream);
    if (!reply) return 0;
    (void)services::wallpaper::springboard_wallpaper_of(*reply, "homescreen");
    (void)services::wallpaper::springboard_wallpaper_of(*reply, "lockscreen");
    return 0;
}
