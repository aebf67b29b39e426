/*
 * Asks a paired device's diagnostics relay about its battery and turns the answers into one
 * reading. query_battery_ioregistry opens the connection, sends the questions from the table in
 * order and merges each answer into a map of raw values. The lockdown battery domain is merged
 * last, and read_battery_values then picks the fields from the map. Because the merge rules decide
 * which source wins a key, changing the order of the questions changes the result.
 */
#include "device/info/battery_query.h"
#include "core/wait_limits.h"

#include "core/ascii_text.h"

#include "device/info/diagnostics_relay.h"
#include "device/transport/lockdown_client.h"
#include "device/transport/usbmux_client.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace quarnel::device::info {

namespace {

// Takes off one "+" and then insists on digits, so "+", "++5", "-5" and "5 " all give none.
// "4294967296" passes the digit check but fails in from_chars, as it does not fit 32 bits.
std::optional<std::uint32_t> u32_of_text(std::string_view text)
{
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Texts are accepted beside integers because merge_battery_domain stores the lockdown values as
// texts.
std::optional<std::uint32_t> u32_of(const core::PlistValue& value)
{
    if (const auto* integer = value.as_integer()) {
        auto unsigned_value = integer->as_unsigned();
        if (!unsigned_value || *unsigned_value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        return static_cast<std::uint32_t>(*unsigned_value);
    }
    if (const auto* text = value.as_string()) return u32_of_text(*text);
    return std::nullopt;
}

// The value of the first key of the pair that is present, even when it
// gives none; the second only when the first is missing.
const core::PlistValue* first_present(
    const BatteryValueMap& values, std::string_view first, std::string_view second = {})
{
    if (auto it = values.find(std::string(first)); it != values.end()) return &it->second;
    if (second.empty()) return nullptr;
    if (auto it = values.find(std::string(second)); it != values.end()) return &it->second;
    return nullptr;
}

// A first key that is present but unreadable gives none; the second key is not tried then.
std::optional<std::uint32_t> u32_field(
    const BatteryValueMap& values, std::string_view first, std::string_view second = {})
{
    const core::PlistValue* value = first_present(values, first, second);
    return value ? u32_of(*value) : std::nullopt;
}

} // namespace

core::PlistDict battery_relay_request(const BatteryRelayRequest& request)
{
    // The plane matters only together with an entry name; a question without an entry, such as
    // GasGauge, is sent as a bare request.
    if (request.entry) return DiagnosticsRelay::io_registry_request(request.plane, *request.entry);
    core::PlistDict dict;
    dict.set("Request", request.request);
    return dict;
}

// With Replace the newest answer wins, with KeepExisting the oldest. If GasGauge gives a
// CycleCount of 300 and AppleSmartBattery 312, the map holds 312, and a later IOPMPowerSource
// value of 290 changes nothing.
void merge_battery_answer(
    BatteryValueMap& values, const core::PlistValue& reply, const BatteryRelayRequest& request)
{
    const core::PlistDict* answer = DiagnosticsRelay::reply_dictionary(reply, request.reply_key);
    if (!answer) return;
    for (const auto& entry : answer->entries()) {
        if (request.merge == BatteryMerge::Replace)
            values.insert_or_assign(entry.key, entry.value);
        else
            values.try_emplace(entry.key, entry.value);
    }
}

void merge_battery_domain(BatteryValueMap& values, const transport::LockdownValueMap& domain)
{
    for (const auto& [key, text] : domain)
        values.try_emplace(key, core::PlistValue(text));
}

BatteryReading read_battery_values(const BatteryValueMap& values)
{
    BatteryReading reading;
    reading.cycle_count = u32_field(values, "CycleCount", "BatteryCycleCount");
    reading.design_capacity = u32_field(values, "DesignCapacity");
    reading.nominal_charge_capacity = u32_field(values, "NominalChargeCapacity", "AppleRawMaxCapacity");
    // A boolean is taken as it is, and a text counts as true only when it spells "true" in any
    // case. A value of another type leaves the field absent.
    if (const core::PlistValue* charging = first_present(values, "IsCharging", "BatteryIsCharging")) {
        if (const bool* flag = charging->as_bool())
            reading.is_charging = *flag;
        else if (const std::string* text = charging->as_string())
            reading.is_charging = core::equals_ignoring_ascii_case(*text, "true");
    }
    // Both capacities must be non-zero, which also keeps the division from a zero divisor. 2700 of
    // 3000 gives 90, and 3100 of 3000 gives 103.3, capped to 100. The reported percentage is
    // looked at only when this ratio cannot be formed.
    if (reading.design_capacity.value_or(0) != 0 && reading.nominal_charge_capacity.value_or(0) != 0) {
        double ratio
            = static_cast<double>(*reading.nominal_charge_capacity) / *reading.design_capacity * 100.0;
        double rounded = std::round(ratio); // halves away from zero
        reading.health_percentage = static_cast<std::uint32_t>(std::min(rounded, 100.0));
    } else if (auto reported = u32_field(values, "MaximumCapacityPercent", "BatteryHealthPercentage");
               reported && *reported >= 1 && *reported <= 100) {
        reading.health_percentage = reported;
    }
    return reading;
}

// Failures up to the relay connection end the query with an error. From then on the function
// succeeds with whatever was collected, so a reading may have all its fields absent.
Result<BatteryReading> query_battery_ioregistry(std::uint32_t device_id, std::string_view udid)
{
    transport::PairRecord record = QZ_TRY(transport::read_pair_record(udid));
    transport::LockdownSession session = QZ_TRY(start_lockdown_session(
        device_id, std::move(record), std::nullopt, core::wait_limit(battery_query_timeout)));
    transport::ServiceInfo info = QZ_TRY(session.start_service(DiagnosticsRelay::service_name));
    DiagnosticsRelay relay(
        QZ_TRY(session.connect_service(info.port, info.enable_ssl, core::wait_limit(battery_query_timeout))));

    BatteryValueMap values;
    for (const auto& request : battery_relay_requests) {
        // A question the device answers with nothing useful only leaves its
        // keys out. A failed exchange (a broken or refused frame) leaves the
        // stream out of step, so no later question on it can be answered:
        // asking them would only wait out their time-outs.
        auto reply = relay.request(battery_relay_request(request));
        if (!reply) break;
        merge_battery_answer(values, *reply, request);
    }
    // This read does not use the relay's stream, so it is still worth trying after the loop has
    // stopped early.
    if (auto domain = transport::lockdown_get_value(device_id, "com.apple.mobile.battery"))
        merge_battery_domain(values, *domain);
    return read_battery_values(values);
}

} // namespace quarnel::device::info
