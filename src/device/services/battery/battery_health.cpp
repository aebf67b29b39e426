/*
 * Builds a battery report for one attached device and keeps a history file for each UDID.
 * `get_battery_health_report` supplies the live device list and the time;
 * `make_battery_health_report` picks the device, derives the verdict, loads the old history,
 * appends the new reading and writes the list back. Parsing is strict and all or nothing, while
 * file failures do not fail the report. The JSON written to the file and the JSON sent to the page
 * share one record format, so a change to it affects both.
 */
#include "device/services/battery/battery_health.h"

#include "core/utc_time.h"
#include "core/utf8.h"
#include "device/info/device_watcher.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/paths.h"

#include <algorithm>
#include <ctime>
#include <fmt/format.h>
#include <limits>
#include <set>

namespace quarnel::device::services::battery {

namespace {

constexpr std::size_t max_history_file_bytes = 1 << 20;
constexpr std::string_view unknown_value = "Bilinmiyor";

std::string or_unknown(std::optional<std::uint32_t> value)
{
    return value ? std::to_string(*value) : std::string(unknown_value);
}

// A missing value stays in the object as null, which `read_count` reads back as none, so a record
// survives writing and reading unchanged.
Json number_or_null(std::optional<std::uint32_t> value)
{
    return value ? Json(*value) : Json(nullptr);
}

// `parse_battery_history` looks these keys up by name; renaming one here makes older files lose
// that value or, for the timestamp, be refused.
Json to_json(const BatteryHealthRecord& record)
{
    return Json {
        { "timestamp", record.timestamp },
        { "cycleCount", number_or_null(record.cycle_count) },
        { "healthPercentage", number_or_null(record.health_percentage) },
        { "currentCapacity", number_or_null(record.current_capacity) },
    };
}

// The text becomes part of a file name, so separators and dots are refused: "../x" fails, and so
// does an empty or overlong text. The letters are not limited to hexadecimal digits.
bool is_history_name(std::string_view udid)
{
    return !udid.empty() && udid.size() <= 64 && std::all_of(udid.begin(), udid.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// A field of a record: missing and null are none; anything but an integer
// in 0..2^32-1 is a fault (false).
bool read_count(const nlohmann::json& object, const char* key, std::optional<std::uint32_t>& out)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    // The parser stores nonnegative integers as unsigned, so ordinary counts are taken here:
    // 4294967295 passes and 4294967296 does not.
    if (found->is_number_unsigned()
        && found->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(found->get<std::uint64_t>());
        return true;
    }
    // Covers values held as signed integers. An oversized unsigned value also reaches this test
    // and is refused, either as too large or as negative after conversion. A fraction such as 85.0
    // is no integer and falls through to the fault.
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0
        && found->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(found->get<std::int64_t>());
        return true;
    }
    return false;
}

// A file that is absent, unreadable or malformed gives an empty history, so a first reading needs
// no special case.
std::vector<BatteryHealthRecord> read_history(const std::filesystem::path& path)
{
    auto text = platform::read_regular(path, max_history_file_bytes);
    if (!text) return {};
    return parse_battery_history(*text).value_or(std::vector<BatteryHealthRecord> {});
}

} // namespace

Json to_json(const BatteryHealthReport& report)
{
    Json history = Json::array();
    for (const auto& record : report.history)
        history.push_back(to_json(record));
    return Json {
        { "udid", report.udid },
        { "currentCapacityPercent", number_or_null(report.current_capacity_percent) },
        { "maximumCapacityPercent", number_or_null(report.maximum_capacity_percent) },
        { "cycleCount", number_or_null(report.cycle_count) },
        { "designCapacityMah", nullptr },
        { "isCharging", report.is_charging },
        { "isFullyCharged", report.is_fully_charged },
        { "externalConnected", report.external_connected },
        { "verdict", report.verdict },
        { "timestamp", report.timestamp },
        { "history", std::move(history) },
    };
}

// The service advice is tested first and either value alone triggers it: 1200 cycles at 95 percent
// health gives it, as does 79 percent at 10 cycles. Health of exactly 80 does not. Without it, 500
// to 999 cycles is normal ageing and 499 or fewer gets the best verdict. A missing value triggers
// neither test.
std::string battery_verdict(std::optional<std::uint32_t> health, std::optional<std::uint32_t> cycles)
{
    if ((health && *health < 80) || (cycles && *cycles >= 1000))
        return fmt::format(
            "Servis Önerilir: Pil kapasitesi veya döngü sayısı yüksek (Döngü: {}, Sağlık: %{})",
            or_unknown(cycles), or_unknown(health));
    if (cycles && *cycles > 499)
        return fmt::format("Normal: Kullanıma bağlı olağan eskime (Döngü: {})", *cycles);
    return "Mükemmel: Pil kondisyonu çok iyi durumda";
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time)
{
    return core::format_rfc3339_utc(time);
}

// One bad record refuses the whole text, so callers never get a partial list. A record needs a
// string timestamp; its three counts may be absent or null, and unknown keys are ignored.
std::optional<std::vector<BatteryHealthRecord>> parse_battery_history(std::string_view text)
{
    if (!core::is_valid_utf8(text)) return std::nullopt;
    // The parser keeps the last of repeated keys; the callback sees them all.
    bool repeated = false;
    // One set of keys for each object still open, innermost last. "timestamp" in two records is
    // therefore no repetition, but twice in one record is.
    std::vector<std::set<std::string>> keys;
    auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) keys.emplace_back();
        if (event == Event::object_end && !keys.empty()) keys.pop_back();
        if (event == Event::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
            repeated = true;
        // True keeps the parsed value; the callback only watches and must not filter.
        return true;
    };
    // The last argument turns exceptions off, so broken JSON comes back as a discarded value,
    // tested below.
    auto root = nlohmann::json::parse(text, watch, false);
    if (repeated || root.is_discarded() || !root.is_array()) return std::nullopt;
    std::vector<BatteryHealthRecord> history;
    for (const auto& item : root) {
        if (!item.is_object()) return std::nullopt;
        auto timestamp = item.find("timestamp");
        if (timestamp == item.end() || !timestamp->is_string()) return std::nullopt;
        BatteryHealthRecord record;
        record.timestamp = timestamp->get<std::string>();
        if (!read_count(item, "cycleCount", record.cycle_count)
            || !read_count(item, "healthPercentage", record.health_percentage)
            || !read_count(item, "currentCapacity", record.current_capacity))
            return std::nullopt;
        history.push_back(std::move(record));
    }
    return history;
}

std::string format_battery_history(const std::vector<BatteryHealthRecord>& history)
{
    Json array = Json::array();
    for (const auto& record : history)
        array.push_back(to_json(record));
    return array.dump(2);
}

// None when there is no support folder or the UDID cannot serve as a file name. For "00ab-1" the
// file is "00ab-1_history.json" in the BatteryInfo folder.
std::optional<std::filesystem::path> battery_history_path(std::string_view udid)
{
    auto support = platform::app_support_dir();
    if (!support || !is_history_name(udid)) return std::nullopt;
    return *support / "BatteryInfo" / fmt::format("{}_history.json", udid);
}

Result<BatteryHealthReport> make_battery_health_report(const std::vector<info::DeviceRecord>& devices,
    const std::optional<std::string>& udid, std::chrono::system_clock::time_point now)
{
    // Without a UDID the first device of the list is taken. With an empty list this is already
    // `end()`, so the test below covers both an empty list and an unknown UDID.
    auto device = devices.begin();
    if (udid)
        device = std::find_if(devices.begin(), devices.end(),
            [&](const info::DeviceRecord& record) { return record.serial_number == *udid; });
    if (device == devices.end()) return fail("Bağlı cihaz bulunamadı / No connected device found");

    // Flags the device did not report become false, while the percentages and the cycle count stay
    // optional, so the page can tell an unknown number from zero.
    BatteryHealthReport report {
        .udid = device->serial_number,
        .current_capacity_percent = device->battery_level,
        .maximum_capacity_percent = device->battery_health_percentage,
        .cycle_count = device->battery_cycle_count,
        .is_charging = device->is_charging.value_or(false),
        .is_fully_charged = device->is_fully_charged.value_or(false),
        .external_connected = device->external_connected.value_or(false),
        .verdict = battery_verdict(device->battery_health_percentage, device->battery_cycle_count),
        .timestamp = rfc3339_utc(now),
        .history = {},
    };
    // Settles the missing folders first, so a path that is none further down means only that the
    // UDID is no file name. The report then holds the present reading alone and nothing is
    // written.
    if (!platform::home_dir() || !platform::app_support_dir()) return fail("HOME bulunamadı");

    auto path = battery_history_path(report.udid);
    if (path) {
        (void)platform::make_folders(path->parent_path());
        report.history = read_history(*path);
    }
    // The fields are given by position: time, cycles, health, charge. The last three have the same
    // type, so swapping them would compile and mix up the stored values.
    report.history.push_back({ report.timestamp, report.cycle_count, report.maximum_capacity_percent,
        report.current_capacity_percent });
    // The new reading is last, so the front is the oldest. One reading is added for each call, and
    // dropping one keeps a full list at its limit.
    if (report.history.size() > max_history_records) report.history.erase(report.history.begin());
    // The history is a convenience: a failed write loses only this record.
    if (path)
        (void)platform::write_file_atomically(
            *path, format_battery_history(report.history), platform::default_file_mode());
    return report;
}

// Reads every attached device's details even when one UDID is asked for, since the list is
// filtered only afterwards.
Result<BatteryHealthReport> get_battery_health_report(const std::optional<std::string>& udid)
{
    return make_battery_health_report(
        info::list_devices_with_details(), udid, std::chrono::system_clock::now());
}

} // namespace quarnel::device::services::battery
