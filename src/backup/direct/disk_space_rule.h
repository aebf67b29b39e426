// How much free space a direct backup needs before it starts: half of what
// the device holds in use, less what an earlier backup of it already left in
// the device folder, and never less than 2 GiB.
#pragma once

#include "device/transport/lockdown_client.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::backup::direct {

inline constexpr std::uint64_t minimum_free_for_backup = 2147483648; // 2 GiB

// max(used / 2 - existing, 2 GiB), or 2 GiB when `used` is unknown.
std::uint64_t required_free_space(std::optional<std::uint64_t> used, std::uint64_t existing);

// "TotalDataCapacity" - "TotalDataAvailable" of the "com.apple.disk_usage"
// values (each missing or malformed one counts as 0), when the capacity is
// the larger; none otherwise.
std::optional<std::uint64_t> disk_usage_from_values(const device::transport::LockdownValueMap& values);

// The bytes in use on the device with this UDID (without one: the first
// listed device), read over lockdown without a session; none when the device
// cannot be found or read. Blocks; never the main thread.
std::optional<std::uint64_t> device_disk_usage(const std::optional<std::string>& udid);

} // namespace quarnel::backup::direct
