/*
 * Finds the device's usbmuxd handle, reads its disk figures over lockdown and turns them into
 * bytes in use. A failure on the way gives none, not an error, and `required_free_space` answers
 * none with the minimum alone.
 */
#include "backup/direct/disk_space_rule.h"

#include "device/info/device_watcher.h"
#include "device/transport/usbmux_client.h"

#include <charconv>

namespace quarnel::backup::direct {

namespace {

std::uint64_t value_or_zero(const device::transport::LockdownValueMap& values, const char* key)
{
    auto it = values.find(key);
    if (it == values.end()) return 0;
    std::string_view text = it->second;
    // `from_chars` takes no leading plus, so one is removed: "+5" gives 5, "++5" gives 0.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "12 GB"; a figure too large for 64 bits also
    // gives 0.
    if (text.empty() || error != std::errc {} || end != text.data() + text.size()) return 0;
    return value;
}

std::optional<std::uint32_t> device_id_for(const std::optional<std::string>& udid)
{
    if (!udid) {
        auto devices = device::info::list_devices_with_details();
        if (devices.empty()) return std::nullopt;
        return devices.front().device_id;
    }
    // usbmuxd's own list names the handle of a serial number; reading every
    // device's details first would find the same entry at the cost of a
    // lockdown exchange per device.
    auto found = device::transport::find_device_id(*udid);
    if (!found) return std::nullopt;
    return *found;
}

} // namespace

std::uint64_t required_free_space(std::optional<std::uint64_t> used, std::uint64_t existing)
{
    if (!used) return minimum_free_for_backup;
    std::uint64_t half = *used / 2;
    // Compared first because the unsigned difference would wrap. With 100 GiB used, 30 existing
    // leaves 20 GiB to ask for; 60 existing leaves 0, which the minimum replaces.
    std::uint64_t remaining = half > existing ? half - existing : 0;
    return std::max(remaining, minimum_free_for_backup);
}

std::optional<std::uint64_t> disk_usage_from_values(const device::transport::LockdownValueMap& values)
{
    std::uint64_t capacity = value_or_zero(values, "TotalDataCapacity");
    std::uint64_t available = value_or_zero(values, "TotalDataAvailable");
    // Equal figures, such as two missing ones, give none and not 0. If only the available figure
    // is missing, the whole capacity counts as used.
    if (available < capacity) return capacity - available;
    return std::nullopt;
}

std::optional<std::uint64_t> device_disk_usage(const std::optional<std::string>& udid)
{
    auto device_id = device_id_for(udid);
    if (!device_id) return std::nullopt;
    auto values = device::transport::lockdown_get_value(*device_id, "com.apple.disk_usage");
    if (!values) return std::nullopt;
    return disk_usage_from_values(*values);
}

} // namespace quarnel::backup::direct
