#include "device/info/battery_info_file.h"

#include "core/plist.h"
#include "platform/files/regular_files.h"
#include "platform/paths.h"

#include <iterator>
#include <string>

namespace quarnel::device::info {

namespace {

using core::PlistDict;
using core::PlistValue;

// A battery file holds a handful of numbers; anything near this size is not one.
constexpr std::uintmax_t max_battery_file_bytes = 1 << 20;

bool is_plain_file_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> read_bounded(const std::filesystem::path& path)
{
    auto content = platform::read_regular(path, max_battery_file_bytes);
    if (!content) return std::nullopt;
    return std::move(*content);
}

// An integer value within 0..max; a value of another type, or out of range, is none.
std::optional<std::uint32_t> integer_within(const core::PlistValue* value, std::uint64_t max)
{
    if (!value) return std::nullopt;
    const auto* integer = value->as_integer();
    if (!integer) return std::nullopt;
    auto number = integer->as_unsigned();
    if (!number || *number > max) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

} // namespace

std::optional<std::filesystem::path> battery_file_path(std::string_view udid)
{
    if (!is_plain_file_name(udid)) return std::nullopt;
    auto support = platform::app_support_dir();
    if (!support) return std::nullopt;
    return *support / "BatteryInfo" / (std::string(udid) + ".plist");
}

BatteryFileValues read_battery_file(std::string_view udid)
{
    BatteryFileValues values;
    auto path = battery_file_path(udid);
    if (!path) return values;
    auto content = read_bounded(*path);
    if (!content) return values;
    auto root = core::decode_plist(std::string_view(*content));
    if (!root) return values;
    const core::PlistDict* dict = root->as_dict();
    if (!dict) return values;
    // The first key decides even when its value is unusable: a MaxCapacity that
    // is text does not fall back to BatteryHealthPercentage.
    const core::PlistValue* health = dict->find("MaxCapacity");
    if (!health) health = dict->find("BatteryHealthPercentage");
    values.health_percentage = integer_within(health, 100);
    values.cycle_count = integer_within(dict->find("CycleCount"), 10'000);
    return values;
}

} // namespace quarnel::device::info
