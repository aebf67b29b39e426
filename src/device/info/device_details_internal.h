// The pure part of the device details, for tests: how the values read from a
// device become a DeviceRecord.
#pragma once

#include "core/plist.h"
#include "device/info/battery_query.h"
#include "device/info/device_record.h"
#include "device/transport/lockdown_client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::device::info::detail {

// What the first read keeps of its answer.
struct FirstReadValues {
    std::optional<std::string> device_name;
    std::optional<std::string> product_type;
    std::optional<std::string> product_version;
    std::optional<std::string> enclosure_color;
    std::optional<std::string> device_color;
    std::optional<std::string> hardware_model;
    std::optional<std::string> cpu_architecture;
    std::optional<std::uint32_t> battery_current_capacity;
    std::optional<bool> battery_is_charging;
};

// Of a dictionary answer its `Value` when that is a dictionary, else the
// answer itself: the seven texts when they are strings, BatteryCurrentCapacity
// when an integer in 0..2^64-1 (its low 32 bits), BatteryIsCharging when a
// boolean. Anything else leaves the value absent.
FirstReadValues first_read_values(const core::PlistValue& reply);

// Puts the reading's present fields into the paired map, replacing:
// CycleCount, DesignCapacity, NominalChargeCapacity, BatteryHealthPercentage
// (decimal texts) and BatteryIsCharging ("true" or "false").
void put_battery_reading(transport::LockdownValueMap& values, const BatteryReading& reading);

struct DetailSources {
    std::uint32_t device_id = 0;
    std::string udid;
    std::string connection_type;
    bool is_paired = false;
    FirstReadValues first;
    transport::LockdownValueMap main; // session-less domains
    transport::LockdownValueMap paired; // session domains and the battery reading; empty when unpaired
};

// Builds the record from what was read; reads the battery file when the
// health or the cycle count is still absent.
DeviceRecord assemble_device_record(const DetailSources& sources);

struct CarrierNames {
    std::optional<std::string> first; // e.g. "Vodafone (eSIM)"
    std::optional<std::string> second; // e.g. "Turkcell (Fiziksel SIM)"
};

// The carriers named by the paired map, each with the kind of its SIM
// (SIM1IsEmbedded, SIM2IsEmbedded). Entries are visited in the byte order of
// their keys, so that a device with two carriers gets the same two names in
// the same places on every read.
CarrierNames carrier_names(const transport::LockdownValueMap& paired);

// Unsigned decimal numbers: one optional leading "+", then digits only, and
// the value must fit the type. No white space.
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);
// A finite decimal number such as "3980", "+3.5" or "1e3"; no white space.
std::optional<double> parse_real(std::string_view text);

// raw / design x 100, halves away from zero, capped at 100; none unless both
// are numbers above 0.
std::optional<std::uint32_t> health_from_capacities(std::optional<double> raw, std::optional<double> design);

} // namespace quarnel::device::info::detail
