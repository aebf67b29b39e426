// The battery query against the simulated diagnostics relay.
#include "device/info/battery_query.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::info;
namespace qt = quarnel::testing;
using json = nlohmann::json;

namespace {

constexpr const char* battery_udid = "00008110-00CC7777EEEE001E";

json device_with(json relay, json battery_domain)
{
    // json::array states outright that the one device sits in a list, rather than leaving that to
    // how nlohmann::json reads nested braces.
    return { { "devices",
        json::array({ { { "udid", battery_udid }, { "relay", std::move(relay) },
            { "values", { { "com.apple.mobile.battery", std::move(battery_domain) } } } } }) } };
}

} // namespace

TEST(BatteryQuery, MergesRelayAnswersInOrder)
{
    // Keys that several answers give, with the value each rule must keep.
    json relay = {
        { "GasGauge", { { "CycleCount", 100 }, { "DesignCapacity", 1 } } },
        { "IORegistry",
            json::array({
                { { "EntryName", "AppleSmartBattery" },
                    { "value", { { "CycleCount", 412 }, { "DesignCapacity", 4000 } } } },
                { { "EntryName", "IOPMPowerSource" }, { "CurrentPlane", "IOService" },
                    { "value",
                        { { "NominalChargeCapacity", 3980 }, { "DesignCapacity", 2 },
                            { "CycleCount", 5 } } } },
                { { "EntryName", "IOPMPowerSource" }, { "CurrentPlane", "IODeviceTree" },
                    { "value", { { "IsCharging", false }, { "NominalChargeCapacity", 1 } } } },
            }) },
    };
    // Each number differs from those the relay gives for the same key, so a wrong winner shows up
    // in the reading.
    json domain = { { "BatteryIsCharging", true }, { "CycleCount", 7 }, { "DesignCapacity", 9 } };
    qt::SimulatedUsbmuxd usbmuxd(device_with(relay, domain));
    auto reading = query_battery_ioregistry(usbmuxd.device_id(battery_udid), battery_udid);
    ASSERT_TRUE(reading) << reading.error().text();
    // 412 and 4000 come from AppleSmartBattery, which beats GasGauge before it and the power
    // sources after it. 3980 comes from the IOService answer, as the IODeviceTree one may only
    // fill gaps. Health is 3980 / 4000 = 99.5 %, rounded to 100. Charging is false because
    // IsCharging from the relay goes before BatteryIsCharging from the domain.
    BatteryReading expected { 412, 4000, 3980, 100, false };
    EXPECT_EQ(*reading, expected);

    // The simulator logs each request it received, in order of arrival.
    std::vector<json> requests;
    for (const auto& entry : qt::log_entries(usbmuxd.sim(),
             { { "channel", "service" }, { "service", "com.apple.mobile.diagnostics_relay" } }))
        requests.push_back(entry["request"]);
    std::vector<json> expected_requests = {
        { { "Request", "GasGauge" } },
        { { "Request", "IORegistry" }, { "EntryName", "AppleSmartBattery" } },
        { { "Request", "IORegistry" }, { "CurrentPlane", "IOService" }, { "EntryName", "IOPMPowerSource" } },
        { { "Request", "IORegistry" }, { "CurrentPlane", "IODeviceTree" },
            { "EntryName", "IOPMPowerSource" } },
    };
    // Comparing whole lists fixes the order as well as the content. The order matters because the
    // merge rule depends on which question an answer belongs to.
    EXPECT_EQ(requests, expected_requests);
    auto relay_tls = qt::log_entries(
        usbmuxd.sim(), { { "channel", "tls" }, { "where", "com.apple.mobile.diagnostics_relay" } });
    // One TLS entry for four questions: they share a single relay connection. The size is
    // asserted, not just expected, because the next line indexes the first entry.
    ASSERT_EQ(relay_tls.size(), 1u);
    EXPECT_EQ(relay_tls[0]["ok"], true);
}

TEST(BatteryQuery, LockdownDomainFillsWhatTheRelayLacks)
{
    struct Case {
        const char* name;
        json relay;
        BatteryReading expected;
    };
    // With no capacities from either source, health falls back to the reported percentage, here
    // the text "91". In the second row the relay's count 9 beats the domain's 77, while health and
    // charging still come from the domain.
    const Case cases[] = {
        { "RelayAnswersNothing", { { "GasGauge", nullptr }, { "IORegistry", json::array() } },
            { 77, {}, {}, 91, true } },
        { "AnswersAtTopLevel",
            { { "wrap", false }, { "GasGauge", { { "CycleCount", 9 } } }, { "IORegistry", json::array() } },
            { 9, {}, {}, 91, true } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qt::SimulatedUsbmuxd usbmuxd(device_with(c.relay,
            { { "BatteryIsCharging", true }, { "CycleCount", 77 }, { "BatteryHealthPercentage", "91" } }));
        auto reading = query_battery_ioregistry(usbmuxd.device_id(battery_udid), battery_udid);
        ASSERT_TRUE(reading) << reading.error().text();
        EXPECT_EQ(*reading, c.expected);
    }
}

TEST(BatteryQuery, WithoutPairRecordFailsBeforeAnyRead)
{
    // Only the pair record is withheld; the device itself is listed, so device_id can still find
    // it.
    qt::SimulatedUsbmuxd usbmuxd(
        json { { "devices", { { { "udid", battery_udid }, { "host_has_pair_record", false } } } } });
    auto reading = query_battery_ioregistry(usbmuxd.device_id(battery_udid), battery_udid);
    ASSERT_FALSE(reading);
    // The text carries the identifier in full and has to change together with battery_udid.
    EXPECT_EQ(
        reading.error().text(), "Pair record for device 00008110-00CC7777EEEE001E not found in usbmuxd");
    EXPECT_TRUE(qt::log_entries(usbmuxd.sim(), { { "channel", "lockdown" } }).empty());
}

// A relay whose first answer breaks the framing leaves its stream out of
// step: the query asks it nothing more (each later question could only wait
// out the time-out) and reads the lockdown domain alone.
TEST(BatteryQuery, StopsAskingARelayWhoseFramingBroke)
{
    for (const char* mode : { "garbage", "truncated", "huge_length" }) {
        SCOPED_TRACE(mode);
        qt::SimulatedUsbmuxd usbmuxd(
            device_with({}, { { "BatteryIsCharging", true }, { "CycleCount", 77 } }));
        // The fault has to be in place before the query opens the relay, since the first answer is
        // the one that must break.
        usbmuxd.sim().control({ { "op", "fault" }, { "target", "service" }, { "udid", battery_udid },
            { "service", "com.apple.mobile.diagnostics_relay" }, { "kind", "hostile" }, { "mode", mode } });
        auto started = std::chrono::steady_clock::now();
        auto reading = query_battery_ioregistry(usbmuxd.device_id(battery_udid), battery_udid);
        // The bound covers the complete query. It is checked before the ASSERT below, so a slow
        // run is reported even when the query also failed.
        EXPECT_LT(std::chrono::steady_clock::now() - started, battery_query_timeout);
        ASSERT_TRUE(reading) << reading.error().text();
        // 77 exists only in the lockdown domain, so a broken relay must not turn the query into an
        // error.
        EXPECT_EQ(reading->cycle_count, 77u);
        EXPECT_EQ(reading->is_charging, true);
    }
}
