// The installation proxy's Browse replies in lockdown's framing, one after
// another until one is "Complete" or the stream fails, each app written as
// the page gets it.
#include "device/services/installation_proxy/live_apps.h"
#include "device/transport/plist_framing.h"
#include "fuzz_input.h"

#include <cstdlib>

using namespace quarnel::device;
namespace proxy = quarnel::device::services::installation_proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t max_apps = 64;
    auto stream = quarnel::fuzz::replay_stream(quarnel::fuzz::bytes_of(data, size));
    std::vector<proxy::LiveApp> apps;
    for (int chunk = 0; chunk < 16; ++chunk) {
        auto reply = transport::lockdown_receive(stream);
        if (!reply) break;
        auto complete = proxy::add_browse_chunk(*reply, apps, max_apps);
        if (!complete || *complete) break;
    }
    if (apps.size() > max_apps + 1) std::abort();
    for (const auto& app : apps) {
        if (app.bundle_id.empty()) std::abort();
        (void)proxy::to_json(app);
    }
    return 0;
}
