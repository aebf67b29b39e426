// The battery file: "<UDID>.plist" in the folder "BatteryInfo" of the
// application support folder (~/.local/share/Quarnel/BatteryInfo on Linux).
//
// Nothing in the application writes it; when present it completes the battery
// health and cycle count that a device did not tell. Blocking (one small file
// read); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quarnel::device::info {

struct BatteryFileValues {
    std::optional<std::uint32_t>
        health_percentage; // MaxCapacity, else BatteryHealthPercentage: integer 0..100
    std::optional<std::uint32_t> cycle_count; // CycleCount: integer 0..10,000
    bool operator==(const BatteryFileValues&) const = default;
};

// The file's path, or none when the application support folder is unknown or
// `udid` is not a plain file name (empty, ".", "..", holding "/" or NUL).
std::optional<std::filesystem::path> battery_file_path(std::string_view udid);

// The values of the device's battery file. A missing file, one that cannot be
// read or parsed, one larger than a battery file can be, or one whose root is
// not a dictionary gives no values. Never fails.
BatteryFileValues read_battery_file(std::string_view udid);

} // namespace quarnel::device::info
