// What a device answers lockdown and the diagnostics relay, read as the
// device details, the battery reading, the diagnostics command and the
// pairing read them: up to eight framed property lists (the relay's own
// request funnel reads them), each taken as a lockdown value reply (its
// texts, the first values, the carriers, the battery domain), as each
// battery question's answer, as a diagnostics reply and as a pair record.
// The reading's health is at most 100.
#include "core/plist.h"
#include "device/info/battery_query.h"
#include "device/info/device_details_internal.h"
#include "device/info/diagnostics_relay.h"
#include "device/transport/lockdown_client.h"
#include "device/transport/usbmux_protocol.h"
#include "fuzz_input.h"

#include <cstdlib>

using namespace quarnel;
using namespace quarnel::device;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    info::DiagnosticsRelay relay(fuzz::replay_stream(fuzz::bytes_of(data, size)));
    info::BatteryValueMap battery;
    transport::LockdownValueMap paired;
    for (int message = 0; message < 8; ++message) {
        core::PlistDict request;
        request.set("Request", std::string("GasGauge"));
        auto reply = relay.request(request);
        if (!reply) break;
        auto values = transport::lockdown_values_to_text(*reply);
        (void)info::detail::first_read_values(*reply);
        for (auto& [key, value] : values)
            paired.insert_or_assign(key, value);
        (void)info::detail::carrier_names(paired);
        info::merge_battery_domain(battery, values);
        for (const auto& question : info::battery_relay_requests)
            info::merge_battery_answer(battery, *reply, question);
        (void)info::DiagnosticsRelay::reply_dictionary(*reply, "GasGauge");
        (void)core::encode_plist_xml(*reply);
        (void)transport::parse_pair_record_reply(*reply, "00008110-0001");
    }
    auto reading = info::read_battery_values(battery);
    if (reading.health_percentage && *reading.health_percentage > 100) std::abort();
    info::detail::put_battery_reading(paired, reading);
    return 0;
}
