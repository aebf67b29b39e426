/*
 * Turns a finished DeviceRecord into the JSON object the page reads, and separately classifies a
 * connection type as network or not. Both functions depend only on their argument and keep no
 * state.
 */
#include "device/info/device_record.h"

namespace quarnel::device::info {

using core::optional_json;

bool is_network_connection(std::string_view connection_type)
{
    constexpr std::string_view network = "network";
    // Must come before the loop, which indexes connection_type by the length of "network": a
    // shorter text would be read past its end, and a longer one such as "networks" would match on
    // its prefix.
    if (connection_type.size() != network.size()) return false;
    for (std::size_t i = 0; i < network.size(); ++i) {
        char c = connection_type[i];
        // Folds only A to Z, independent of the locale: 'N' is 78 - 65 + 97 = 110, which is 'n'.
        // Other bytes are compared as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != network[i]) return false;
    }
    return true;
}

Json to_json(const DeviceRecord& record)
{
    Json json = Json::object();
    json["deviceId"] = record.device_id;
    json["serialNumber"] = record.serial_number;
    json["connectionType"] = record.connection_type;
    json["isPaired"] = record.is_paired;
    // From here on an absent value still gets its key, so the set of keys is the same for every
    // device.
    json["name"] = optional_json(record.name);
    json["productType"] = optional_json(record.product_type);
    json["productVersion"] = optional_json(record.product_version);
    json["buildVersion"] = optional_json(record.build_version);
    json["modelNumber"] = optional_json(record.model_number);
    json["regionInfo"] = optional_json(record.region_info);
    json["hardwareModel"] = optional_json(record.hardware_model);
    json["cpuArchitecture"] = optional_json(record.cpu_architecture);
    json["wifiAddress"] = optional_json(record.wifi_address);
    json["bluetoothAddress"] = optional_json(record.bluetooth_address);
    json["phoneNumber"] = optional_json(record.phone_number);
    json["enclosureColor"] = optional_json(record.enclosure_color);
    json["colorId"] = optional_json(record.color_id);
    json["batteryLevel"] = optional_json(record.battery_level);
    json["isCharging"] = optional_json(record.is_charging);
    json["isFullyCharged"] = optional_json(record.is_fully_charged);
    json["externalConnected"] = optional_json(record.external_connected);
    json["totalDiskBytes"] = optional_json(record.total_disk_bytes);
    json["freeDiskBytes"] = optional_json(record.free_disk_bytes);
    // Copied like the rest, not computed from the two values above; whoever fills the record must
    // keep the three consistent.
    json["usedDiskBytes"] = optional_json(record.used_disk_bytes);
    json["timeZone"] = optional_json(record.time_zone);
    json["isPasswordProtected"] = optional_json(record.is_password_protected);
    json["imei"] = optional_json(record.imei);
    json["imei2"] = optional_json(record.imei2);
    json["carrierName"] = optional_json(record.carrier_name);
    json["carrierName2"] = optional_json(record.carrier_name2);
    json["chipId"] = optional_json(record.chip_id);
    json["batteryHealthPercentage"] = optional_json(record.battery_health_percentage);
    json["batteryCycleCount"] = optional_json(record.battery_cycle_count);
    return json;
}

} // namespace quarnel::device::info
