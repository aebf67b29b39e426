// The battery health report: a connected device's battery figures with a
// one-line verdict, and the device's history of such figures, one record per
// report, at most 100, in "BatteryInfo/{UDID}_history.json" of the
// application support folder (~/.local/share/Quarnel/BatteryInfo on Linux;
// the device details keep their "{UDID}.plist" files beside it). No device
// service is opened here: the figures are the device record's.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "device/info/device_record.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::device::services::battery {

inline constexpr std::size_t max_history_records = 100;

struct BatteryHealthRecord {
    std::string timestamp;
    std::optional<std::uint32_t> cycle_count;
    std::optional<std::uint32_t> health_percentage;
    std::optional<std::uint32_t> current_capacity;
    bool operator==(const BatteryHealthRecord&) const = default;
};

struct BatteryHealthReport {
    std::string udid;
    std::optional<std::uint32_t> current_capacity_percent;
    std::optional<std::uint32_t> maximum_capacity_percent;
    std::optional<std::uint32_t> cycle_count;
    bool is_charging = false;
    bool is_fully_charged = false;
    bool external_connected = false;
    std::string verdict;
    std::string timestamp;
    std::vector<BatteryHealthRecord> history; // oldest first, this report's record last
};

// The report's keys in order, "designCapacityMah" always null.
Json to_json(const BatteryHealthReport& report);

// "Servis Önerilir: ..." below 80 % health or from 1000 cycles on, else
// "Normal: ..." above 499 cycles, else "Mükemmel: ...".
std::string battery_verdict(std::optional<std::uint32_t> health, std::optional<std::uint32_t> cycles);

// RFC 3339 in UTC: seconds, a fraction of 3, 6 or 9 digits only when it is
// not zero, and "+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// The records of a history file, or none when the text is not a JSON array
// of records: "timestamp" a string and required; "cycleCount",
// "healthPercentage" and "currentCapacity" missing, null or integers from 0
// to 4294967295; other keys ignored; a repeated key or text after the array
// makes the whole file unreadable.
std::optional<std::vector<BatteryHealthRecord>> parse_battery_history(std::string_view text);
// The file's text: the array pretty-printed with two blanks, no final line feed.
std::string format_battery_history(const std::vector<BatteryHealthRecord>& history);

// The history file of `udid`, when the application support folder is known
// and the UDID is 1 to 64 ASCII letters, digits and "-".
std::optional<std::filesystem::path> battery_history_path(std::string_view udid);

// The report for the device whose serial number is `udid` (the first device
// when absent) among `devices`, made at `now`; adds it to the device's
// history file, dropping the oldest record past 100. Failures: "Bağlı cihaz
// bulunamadı / No connected device found", "HOME bulunamadı". An unreadable
// history starts afresh; a history that cannot be written is not kept, and
// the report is given all the same. The file is replaced whole through a
// temporary file. Blocking on the file system; any thread.
Result<BatteryHealthReport> make_battery_health_report(const std::vector<info::DeviceRecord>& devices,
    const std::optional<std::string>& udid, std::chrono::system_clock::time_point now);

// make_battery_health_report over the devices attached now. Blocking (reads
// every device's details); a command worker.
Result<BatteryHealthReport> get_battery_health_report(const std::optional<std::string>& udid);

} // namespace quarnel::device::services::battery
