// The update endpoint's reply body (JSON from the network), read as the
// updater reads it: the offer, its version against the running one, and its
// signature text.
#include "fuzz_input.h"
#include "housekeeping/update/minisign.h"
#include "housekeeping/update/update_exchange.h"

using namespace quarnel::housekeeping::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    UpdaterOptions options;
    options.current_version = "1.4.0";
    options.platform = "linux-x86_64";
    auto offer = parse_update_reply(quarnel::fuzz::text_of(data, size), options);
    if (!offer) return 0;
    (void)to_json(*offer);
    (void)is_newer_version(offer->version, options.current_version);
    (void)parse_signature(offer->signature);
    return 0;
}
