// What lockdown or a property-list service sends: length-prefixed property
// lists, read one after another until the stream fails, each answer read as
// a session start and as a service start.
#include "device/transport/lockdown_protocol.h"
#include "device/transport/plist_framing.h"
#include "fuzz_input.h"

using namespace quarnel::device::transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the framing rules, as two clients use two.
    if (size == 0) return 0;
    const FramingRules& rules = data[0] & 1 ? plain_lockdown_framing : lockdown_framing;
    DeviceStream stream = quarnel::fuzz::replay_stream(quarnel::fuzz::bytes_of(data + 1, size - 1));
    for (int message = 0; message < 16; ++message) {
        auto reply = receive_plist_message(stream, rules);
        if (!reply) break;
        (void)read_session_start_reply(*reply);
        (void)read_service_start_reply(*reply, "com.apple.afc");
    }
    return 0;
}
