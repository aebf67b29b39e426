/*
 * Gathers what a device tells about itself from several reads and assembles one record from them.
 * read_device_details does a quick first read, then reads the domains without a session and, for a
 * paired device, reads them again in a session together with the battery relay.
 * assemble_device_record lays these over one another: session-less values replace paired ones, the
 * first read fills some gaps, and the battery file completes health and cycle count. Reads that
 * fail leave gaps instead of raising errors, so a record is returned in each case.
 */
#include "device/info/device_details.h"
#include "core/wait_limits.h"

#include "core/ascii_text.h"

#include "device/info/battery_info_file.h"
#include "device/info/battery_query.h"
#include "device/info/device_details_internal.h"
#include "device/transport/lockdown_client.h"
#include "device/transport/usbmux_client.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace quarnel::device::info {

using core::PlistDict;
using core::PlistValue;
using transport::LockdownValueMap;

namespace {

// The first read has to be quick: the page waits for the record of a device
// that has just been plugged in.
constexpr std::chrono::milliseconds first_read_timeout { 1500 };

// The first entry names no domain. The order matters because merge_into overwrites: when two
// domains give the same key, the later one wins.
constexpr std::array<std::optional<std::string_view>, 3> detail_domains { std::nullopt,
    "com.apple.mobile.battery", "com.apple.disk_usage" };

std::string_view trim(std::string_view text)
{
    return core::ascii_trim(text);
}

bool equals_true_ignoring_case(std::string_view text)
{
    return core::equals_ignoring_ascii_case(text, "true");
}

// Devices write some counts with a leading "+".
template<typename T> std::optional<T> parse_unsigned(std::string_view text)
{
    if (text.starts_with('+')) text.remove_prefix(1);
    return core::parse_unsigned<T>(text);
}

// The pointer leads into the map and is good only as long as the entry stays there; a missing key
// gives null, an empty text does not.
const std::string* find(const LockdownValueMap& map, std::string_view key)
{
    auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &it->second;
}

// The value of `key`, else of `fallback` when `key` is missing altogether.
const std::string* find_either(const LockdownValueMap& map, std::string_view key, std::string_view fallback)
{
    if (const auto* value = find(map, key)) return value;
    return find(map, fallback);
}

// Values are moved out of the source, which is taken by value for that purpose; for keys in both
// maps the source wins.
void merge_into(LockdownValueMap& target, LockdownValueMap source)
{
    for (auto& [key, value] : source)
        target.insert_or_assign(key, std::move(value));
}

// A text the first read may also give: the map's when present and not empty.
std::optional<std::string> text_with_fallback(
    const LockdownValueMap& map, std::string_view key, const std::optional<std::string>& first_read)
{
    if (const auto* value = find(map, key); value && !value->empty()) return *value;
    return first_read;
}

// Unlike text_with_fallback, this keeps an empty text as a value; only a missing key gives none.
std::optional<std::string> text_of(const LockdownValueMap& map, std::string_view key)
{
    if (const auto* value = find(map, key)) return *value;
    return std::nullopt;
}

// A present key always gives an answer: "true" in any case is true, and every other text is false.
// Only a missing key is none, which lets the caller turn to another source.
std::optional<bool> flag_of(const LockdownValueMap& map, std::string_view key)
{
    if (const auto* value = find(map, key)) return equals_true_ignoring_case(*value);
    return std::nullopt;
}

// The ratio of the capacities comes first and the device's reported percentage second. A
// NominalChargeCapacity that is present but unreadable is not replaced by AppleRawMaxCapacity; the
// ratio is dropped and the reported figure is used.
std::optional<std::uint32_t> battery_health(const LockdownValueMap& map)
{
    const auto* raw = find_either(map, "NominalChargeCapacity", "AppleRawMaxCapacity");
    const auto* design = find(map, "DesignCapacity");
    auto from_ratio = detail::health_from_capacities(
        raw ? detail::parse_real(*raw) : std::nullopt, design ? detail::parse_real(*design) : std::nullopt);
    if (from_ratio) return from_ratio;
    // A MaximumCapacityPercent that does not read stops here: the device's own
    // figure is not replaced by an older one.
    const auto* reported = find_either(map, "MaximumCapacityPercent", "BatteryHealthPercentage");
    return reported ? parse_percentage(*reported) : std::nullopt;
}

std::optional<std::uint32_t> battery_cycle_count(const LockdownValueMap& map)
{
    const auto* cycles = find_either(map, "CycleCount", "BatteryCycleCount");
    if (!cycles) return std::nullopt;
    auto count = detail::parse_u32(trim(*cycles));
    // A count above 10,000 is treated as unknown, the same limit the battery file has, so the file
    // may still supply the value.
    if (!count || *count > 10'000) return std::nullopt;
    return count;
}

std::optional<std::string> string_entry(const core::PlistDict& dict, std::string_view key)
{
    const core::PlistValue* value = dict.find(key);
    const std::string* text = value ? value->as_string() : nullptr;
    if (!text) return std::nullopt;
    return *text;
}

detail::FirstReadValues read_first_values(std::uint32_t device_id)
{
    auto reply
        = transport::sessionless_get_value(device_id, std::nullopt, core::wait_limit(first_read_timeout));
    // A failed read gives empty values, which later simply offer no fallback.
    if (!reply) return {};
    return detail::first_read_values(*reply);
}

LockdownValueMap read_domains(std::uint32_t device_id)
{
    LockdownValueMap values;
    // A domain that cannot be read is skipped, and the others still count.
    for (const auto& domain : detail_domains)
        if (auto read = transport::lockdown_get_value(device_id, domain))
            merge_into(values, std::move(*read));
    return values;
}

// A device tells its phone number, IMEIs, SIMs and carriers only to a paired
// host inside a lockdown session, so a paired device's domains are read in
// one. When no session can be had (a stale pair record, a device that no
// longer trusts this computer), the reads fall back to the session-less ones.
LockdownValueMap read_session_domains(std::uint32_t device_id, std::string_view udid)
{
    auto record = transport::read_pair_record(udid);
    if (!record) return read_domains(device_id);
    auto session = transport::start_lockdown_session(
        device_id, std::move(*record), std::nullopt, core::wait_limit(transport::lockdown_session_timeout));
    if (!session) return read_domains(device_id);
    LockdownValueMap values;
    for (const auto& domain : detail_domains) {
        auto value = session->get_value(domain, std::nullopt);
        // Once a session is open, a failed domain is skipped and not asked again without a
        // session.
        if (!value) continue;
        // The session returns the bare value, so it is put back under "Value", the shape of a
        // whole reply, before being turned into texts. This way the session's values end up in the
        // same text form as those of read_domains.
        core::PlistDict reply;
        reply.set("Value", std::move(*value));
        merge_into(values, transport::lockdown_values_to_text(core::PlistValue(std::move(reply))));
    }
    return values;
}

LockdownValueMap read_paired_values(std::string_view udid)
{
    // The device id is looked up afresh from the UDID; when the device is no longer found, there
    // are no paired values at all.
    auto device_id = transport::find_device_id(udid);
    if (!device_id) return {};
    LockdownValueMap values = read_session_domains(*device_id, udid);
    // The relay's reading goes in after the domains and so replaces their values for the same
    // keys. If the query fails, the domains' values stay as they are.
    if (auto battery = query_battery_ioregistry(*device_id, udid))
        detail::put_battery_reading(values, *battery);
    return values;
}

struct CarrierRule {
    std::array<std::string_view, 2> needles;
    std::string_view name;
};

// First matching row wins; an empty needle matches nothing.
constexpr std::array<CarrierRule, 6> carrier_rules { {
    { { "Turkcell", "" }, "Turkcell" },
    { { "Vodafone", "" }, "Vodafone" },
    { { "Türk Telekom", "Avea" }, "Türk Telekom" },
    { { "ATT", "AT&T" }, "AT&T" },
    { { "Verizon", "" }, "Verizon" },
    { { "TMobile", "T-Mobile" }, "T-Mobile" },
} };

// The search is for a part of the value and respects case, so "Vodafone TR" gives "Vodafone" but
// "vodafone" gives none. The returned name points to the constant table and stays valid.
std::optional<std::string_view> carrier_of(std::string_view value)
{
    for (const auto& rule : carrier_rules)
        for (auto needle : rule.needles)
            if (!needle.empty() && value.find(needle) != std::string_view::npos) return rule.name;
    return std::nullopt;
}

// Picks the entries worth passing to carrier_of. A key that speaks of a carrier or a bundle
// identifier admits any value; under other keys only the three names tested here count. "T-Mobile"
// is therefore found under a key containing "Carrier", but not under an unrelated key.
bool names_carrier(std::string_view key, std::string_view value)
{
    auto contains = [](std::string_view text, std::string_view part) {
        return text.find(part) != std::string_view::npos;
    };
    return contains(key, "Carrier") || contains(key, "CFBundleIdentifier") || contains(value, "Turkcell")
        || contains(value, "Vodafone") || contains(value, "Türk Telekom");
}

std::string with_sim_kind(std::string_view carrier, bool embedded)
{
    return std::string(carrier) + (embedded ? " (eSIM)" : " (Fiziksel SIM)");
}

} // namespace

// Surrounding white space and one leading "+" are accepted, so " +85 " gives 85, while "101" gives
// none instead of being capped.
std::optional<std::uint32_t> parse_percentage(std::string_view text)
{
    auto value = detail::parse_u32(trim(text));
    if (!value || *value > 100) return std::nullopt;
    return value;
}

namespace detail {

std::optional<std::uint32_t> parse_u32(std::string_view text)
{
    return parse_unsigned<std::uint32_t>(text);
}
std::optional<std::uint64_t> parse_u64(std::string_view text)
{
    return parse_unsigned<std::uint64_t>(text);
}

std::optional<double> parse_real(std::string_view text)
{
    // std::from_chars takes a leading "-" but no "+", so the plus is removed here. Without the
    // second check "+-5" would then read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "12a" is refused. The finite check is needed because
    // from_chars also reads "inf" and "nan".
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> health_from_capacities(std::optional<double> raw, std::optional<double> design)
{
    // Zero and negative capacities give none, which also keeps the division from a zero divisor.
    // Writing the test as !(x > 0) makes it catch NaN as well.
    if (!raw || !design || !(*raw > 0) || !(*design > 0)) return std::nullopt;
    double percent = std::round(*raw / *design * 100.0);
    // The cap is applied before the cast, because converting a double too large for 32 bits is
    // undefined behaviour. 2700 of 3000 gives 90, and 3100 of 3000 gives 100.
    return static_cast<std::uint32_t>(std::min(percent, 100.0));
}

// Writes the reading back as texts under lockdown's own key names, so that battery_health,
// battery_cycle_count and flag_of can read it like any domain value. Absent fields leave what the
// map already holds.
void put_battery_reading(LockdownValueMap& values, const BatteryReading& reading)
{
    auto put = [&](std::string_view key, const std::optional<std::uint32_t>& number) {
        if (number) values.insert_or_assign(std::string(key), std::to_string(*number));
    };
    put("CycleCount", reading.cycle_count);
    put("DesignCapacity", reading.design_capacity);
    put("NominalChargeCapacity", reading.nominal_charge_capacity);
    put("BatteryHealthPercentage", reading.health_percentage);
    if (reading.is_charging)
        values.insert_or_assign("BatteryIsCharging", *reading.is_charging ? "true" : "false");
}

FirstReadValues first_read_values(const core::PlistValue& reply)
{
    FirstReadValues values;
    const core::PlistDict* dict = reply.as_dict();
    if (!dict) return values;
    // The values normally sit inside "Value"; when that is missing or not a dictionary, the
    // reply's top level is read instead.
    if (const core::PlistValue* inner = dict->find("Value"); inner && inner->as_dict())
        dict = inner->as_dict();
    values.device_name = string_entry(*dict, "DeviceName");
    values.product_type = string_entry(*dict, "ProductType");
    values.product_version = string_entry(*dict, "ProductVersion");
    values.enclosure_color = string_entry(*dict, "DeviceEnclosureColor");
    values.device_color = string_entry(*dict, "DeviceColor");
    values.hardware_model = string_entry(*dict, "HardwareModel");
    values.cpu_architecture = string_entry(*dict, "CPUArchitecture");
    if (const core::PlistValue* capacity = dict->find("BatteryCurrentCapacity"))
        if (const auto* integer = capacity->as_integer())
            if (auto number = integer->as_unsigned())
                values.battery_current_capacity = static_cast<std::uint32_t>(*number);
    // Only a real boolean counts here; a text such as "true" leaves the field absent.
    if (const core::PlistValue* charging = dict->find("BatteryIsCharging"))
        if (const bool* flag = charging->as_bool()) values.battery_is_charging = *flag;
    return values;
}

// Finds up to two different carriers among the paired values. Names are taken in the order of
// their keys, and the first is matched with SIM1IsEmbedded, the second with SIM2IsEmbedded. A
// missing flag counts as a physical SIM.
CarrierNames carrier_names(const LockdownValueMap& paired)
{
    std::vector<const LockdownValueMap::value_type*> entries;
    entries.reserve(paired.size());
    for (const auto& entry : paired)
        entries.push_back(&entry);
    // Sorting by key makes the result independent of the map's own order, so the same values give
    // the same first and second carrier each time. The pointers stay valid because the map is not
    // changed here.
    std::sort(
        entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

    std::vector<std::string_view> names;
    for (const auto* entry : entries) {
        if (!names_carrier(entry->first, entry->second)) continue;
        auto name = carrier_of(entry->second);
        // A carrier named under several keys is listed once, so it cannot take up both places.
        if (name && std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
    }

    auto embedded = [&](std::string_view key) {
        const auto* value = find(paired, key);
        return value && equals_true_ignoring_case(*value);
    };
    CarrierNames carriers;
    if (!names.empty()) carriers.first = with_sim_kind(names[0], embedded("SIM1IsEmbedded"));
    if (names.size() >= 2) carriers.second = with_sim_kind(names[1], embedded("SIM2IsEmbedded"));
    return carriers;
}

// Makes no request to the device: it works from the collected sources, and its one outside read is
// the battery file.
DeviceRecord assemble_device_record(const DetailSources& sources)
{
    // Starts from the paired values and lets the session-less ones overwrite them. Keys that only
    // a paired host is told, such as the phone number, survive because the session-less map does
    // not hold them.
    LockdownValueMap final_map = sources.paired;
    for (const auto& [key, value] : sources.main)
        final_map.insert_or_assign(key, value);
    const auto& first = sources.first;

    DeviceRecord record;
    record.device_id = sources.device_id;
    record.serial_number = sources.udid;
    record.connection_type = sources.connection_type;
    record.is_paired = sources.is_paired;

    // These seven texts are the ones the first read also collects, so an empty or missing one can
    // still be filled. The texts after them have no second source.
    record.name = text_with_fallback(final_map, "DeviceName", first.device_name);
    record.product_type = text_with_fallback(final_map, "ProductType", first.product_type);
    record.product_version = text_with_fallback(final_map, "ProductVersion", first.product_version);
    record.hardware_model = text_with_fallback(final_map, "HardwareModel", first.hardware_model);
    record.cpu_architecture = text_with_fallback(final_map, "CPUArchitecture", first.cpu_architecture);
    record.enclosure_color = text_with_fallback(final_map, "DeviceEnclosureColor", first.enclosure_color);
    record.color_id = text_with_fallback(final_map, "DeviceColor", first.device_color);

    record.build_version = text_of(final_map, "BuildVersion");
    record.model_number = text_of(final_map, "ModelNumber");
    record.region_info = text_of(final_map, "RegionInfo");
    record.wifi_address = text_of(final_map, "WiFiAddress");
    record.bluetooth_address = text_of(final_map, "BluetoothAddress");
    record.phone_number = text_of(final_map, "PhoneNumber");
    record.time_zone = text_of(final_map, "TimeZone");
    record.imei = text_of(final_map, "InternationalMobileEquipmentIdentity");
    record.imei2 = text_of(final_map, "InternationalMobileEquipmentIdentity2");
    record.chip_id = text_of(final_map, "ChipID");

    const auto* capacity = find(final_map, "BatteryCurrentCapacity");
    // A level that is missing, unreadable or above 100 gives way to the number from the first
    // read.
    auto level = capacity ? parse_percentage(*capacity) : std::nullopt;
    record.battery_level = level ? level : first.battery_current_capacity;

    auto charging = flag_of(final_map, "BatteryIsCharging");
    record.is_charging = charging ? charging : first.battery_is_charging;
    record.is_fully_charged = flag_of(final_map, "FullyCharged");
    record.external_connected = flag_of(final_map, "ExternalConnected");
    record.is_password_protected = flag_of(final_map, "PasswordProtected");

    record.battery_health_percentage = battery_health(final_map);
    record.battery_cycle_count = battery_cycle_count(final_map);
    // The file is opened only when at least one of the two values is missing, and each is filled
    // on its own, so a value from the device is never replaced. An empty UDID names no file.
    if ((!record.battery_health_percentage || !record.battery_cycle_count) && !sources.udid.empty()) {
        auto file = read_battery_file(sources.udid);
        if (!record.battery_health_percentage) record.battery_health_percentage = file.health_percentage;
        if (!record.battery_cycle_count) record.battery_cycle_count = file.cycle_count;
    }

    const auto* total = find(final_map, "TotalDiskCapacity");
    const auto* available = find(final_map, "TotalDataAvailable");
    record.total_disk_bytes = total ? parse_u64(*total) : std::nullopt;
    record.free_disk_bytes = available ? parse_u64(*available) : std::nullopt;
    // The sizes are unsigned, so free space larger than the total would wrap to a huge number;
    // used space then stays absent. A total of 128 and 48 free give 80.
    if (record.total_disk_bytes && record.free_disk_bytes
        && *record.free_disk_bytes <= *record.total_disk_bytes)
        record.used_disk_bytes = *record.total_disk_bytes - *record.free_disk_bytes;

    // The carriers are drawn from the paired values alone, not from the merged map, so an unpaired
    // device has none.
    auto carriers = carrier_names(sources.paired);
    record.carrier_name = std::move(carriers.first);
    record.carrier_name2 = std::move(carriers.second);
    return record;
}

} // namespace detail

// Blocks while the reads run one after the other. Even if all of them fail, the record still
// carries the id, UDID, connection type and pairing state.
DeviceRecord read_device_details(
    std::uint32_t device_id, std::string_view udid, std::string_view connection_type)
{
    detail::DetailSources sources;
    sources.device_id = device_id;
    sources.udid = std::string(udid);
    sources.connection_type = std::string(connection_type);
    sources.is_paired = transport::has_pair_record(udid);
    sources.first = read_first_values(device_id);
    sources.main = read_domains(device_id);
    // These reads look the device up by its UDID, so they need one that is not empty, as well as a
    // pair record.
    if (sources.is_paired && !udid.empty()) sources.paired = read_paired_values(udid);
    return detail::assemble_device_record(sources);
}

} // namespace quarnel::device::info
