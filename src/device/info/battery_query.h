// The battery's wear, read from the device's diagnostics relay: cycle count,
// design and present capacity, health, charging state. Needs a lockdown
// session and so a pair record; the device details call it for paired
// devices and copy the reading into their own values.
//
// The relay is asked four questions, always all four and in this order, and
// their answers merge into one value map: the GasGauge answer, then the
// AppleSmartBattery IORegistry entry (both replacing earlier values), then
// the IOPMPowerSource entry of the IOService and of the IODeviceTree plane
// (both only adding keys not seen yet). The session-less lockdown battery
// domain then fills keys that none of the answers had. Nothing is logged.
#pragma once

#include "core/plist.h"
#include "core/result.h"
#include "device/transport/lockdown_client.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarnel::device::info {

struct BatteryReading {
    std::optional<std::uint32_t> cycle_count;
    std::optional<std::uint32_t> design_capacity; // in the device's unit
    std::optional<std::uint32_t> nominal_charge_capacity; // same unit
    std::optional<std::uint32_t> health_percentage; // 0 to 100
    std::optional<bool> is_charging;
    bool operator==(const BatteryReading&) const = default;
};

// The time-out of the session and of the relay connection.
inline constexpr std::chrono::seconds battery_query_timeout { 4 };

// Opens the relay (pair record, session, service, connection; the first
// failure's text is returned and nothing else is read), collects the four
// answers and the lockdown battery domain, and reads the values. Failed or
// empty answers only leave fields absent. Blocks the caller's thread (any
// thread) for up to 4 s per read or write of the relay, 2.5 s of the domain.
Result<BatteryReading> query_battery_ioregistry(std::uint32_t device_id, std::string_view udid);

// The relay's answers by key, for one query.
using BatteryValueMap = std::unordered_map<std::string, core::PlistValue>;

enum class BatteryMerge { Replace, KeepExisting };

// One of the four relay questions.
struct BatteryRelayRequest {
    std::string_view request; // `Request`
    std::optional<std::string_view> plane; // `CurrentPlane`
    std::optional<std::string_view> entry; // `EntryName`
    std::string_view reply_key; // the dictionary taken from the reply
    BatteryMerge merge;
};

inline constexpr BatteryRelayRequest battery_relay_requests[] = {
    { "GasGauge", std::nullopt, std::nullopt, "GasGauge", BatteryMerge::Replace },
    { "IORegistry", std::nullopt, "AppleSmartBattery", "IORegistry", BatteryMerge::Replace },
    { "IORegistry", "IOService", "IOPMPowerSource", "IORegistry", BatteryMerge::KeepExisting },
    { "IORegistry", "IODeviceTree", "IOPMPowerSource", "IORegistry", BatteryMerge::KeepExisting },
};

// The request dictionary of one question.
core::PlistDict battery_relay_request(const BatteryRelayRequest& request);

// Puts the answer's dictionary (inside `Diagnostics`, or at the top level)
// into the map by the question's merge rule; any other reply adds nothing.
void merge_battery_answer(
    BatteryValueMap& values, const core::PlistValue& reply, const BatteryRelayRequest& request);

// Adds the lockdown battery domain's texts for keys the map lacks.
void merge_battery_domain(BatteryValueMap& values, const transport::LockdownValueMap& domain);

// Reads the fields. Numbers follow the 32-bit rule: an integer from 0 to
// 2^32 - 1, or a text of decimal digits with an optional leading "+" that
// fits 32 bits; anything else (a larger or negative integer included) is no
// value. Of each key pair, the first key decides when present, even without
// a value. Health is nominal / design x 100, rounded half away from zero and
// capped at 100, when both are non-zero; else `MaximumCapacityPercent` (or
// `BatteryHealthPercentage` when it is missing), kept only from 1 to 100.
BatteryReading read_battery_values(const BatteryValueMap& values);

} // namespace quarnel::device::info
