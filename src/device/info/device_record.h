// DeviceRecord: one connected device as the page sees it, from the device
// list, the "device-attached" event and every command that lists devices.
//
// Serialised as a JSON object with every key, always in the order below; an
// absent value is written as null. A plain value: nothing in it refers back to
// the device.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::device::info {

struct DeviceRecord {
    std::uint32_t device_id = 0; // deviceId: usbmuxd's handle of this attachment
    std::string serial_number; // serialNumber: the UDID
    std::string connection_type; // connectionType: as usbmuxd reports it, "USB" by default
    bool is_paired = false; // isPaired: usbmuxd holds a pair record
    std::optional<std::string> name; // DeviceName
    std::optional<std::string> product_type; // ProductType
    std::optional<std::string> product_version; // ProductVersion
    std::optional<std::string> build_version; // BuildVersion
    std::optional<std::string> model_number; // ModelNumber
    std::optional<std::string> region_info; // RegionInfo
    std::optional<std::string> hardware_model; // HardwareModel
    std::optional<std::string> cpu_architecture; // CPUArchitecture
    std::optional<std::string> wifi_address; // WiFiAddress
    std::optional<std::string> bluetooth_address; // BluetoothAddress
    std::optional<std::string> phone_number; // PhoneNumber
    std::optional<std::string> enclosure_color; // DeviceEnclosureColor
    std::optional<std::string> color_id; // DeviceColor
    std::optional<std::uint32_t> battery_level; // BatteryCurrentCapacity, 0 to 100
    std::optional<bool> is_charging; // BatteryIsCharging
    std::optional<bool> is_fully_charged; // FullyCharged
    std::optional<bool> external_connected; // ExternalConnected
    std::optional<std::uint64_t> total_disk_bytes; // TotalDiskCapacity
    std::optional<std::uint64_t> free_disk_bytes; // TotalDataAvailable
    std::optional<std::uint64_t> used_disk_bytes; // total minus free
    std::optional<std::string> time_zone; // TimeZone
    std::optional<bool> is_password_protected; // PasswordProtected
    std::optional<std::string> imei; // InternationalMobileEquipmentIdentity
    std::optional<std::string> imei2; // InternationalMobileEquipmentIdentity2
    std::optional<std::string> carrier_name; // first carrier, with the first SIM's kind
    std::optional<std::string> carrier_name2; // second carrier, with the second SIM's kind
    std::optional<std::string> chip_id; // ChipID as decimal text
    std::optional<std::uint32_t> battery_health_percentage; // 0 to 100
    std::optional<std::uint32_t> battery_cycle_count; // 0 to 10,000

    bool operator==(const DeviceRecord&) const = default;
};

// Whether a connection type, as usbmuxd reports it, is a network attachment:
// "network" without regard to ASCII case ("Network", "NETWORK").
bool is_network_connection(std::string_view connection_type);

// The record as the page reads it: camelCase keys in the order above, nulls
// for absent values.
Json to_json(const DeviceRecord& record);

} // namespace quarnel::device::info
