/*
 * Combines two facts about a device, its visibility over the network and the availability of its
 * pair record, into one status with a text for the user. `get_wifi_backup_readiness` gathers the
 * facts from usbmuxd and hands them to `readiness_from`, which derives everything else without
 * input or output. `to_json` then turns the finished record into the object for the page. No state
 * is kept between calls.
 */
#include "device/info/wifi_readiness.h"

#include "device/info/device_watcher.h"
#include "device/transport/usbmux_client.h"

#include <algorithm>

namespace quarnel::device::info {

namespace {

std::string_view status_message(WifiReadinessStatus status)
{
    switch (status) {
    case WifiReadinessStatus::Ready:
        return "WiFi'den yedekleme hazır / Wi-Fi backup is ready";
    case WifiReadinessStatus::NeedsUsbSetup:
        return "WiFi'den yedeklemek için önce USB ile bir kez bağlanıp cihazda WiFi Senkronizasyonu'nu açın "
               "/ "
               "Connect once by USB and enable Sync over Wi-Fi on the device";
    case WifiReadinessStatus::PairedNotNetworkVisible:
        return "Eşleşme kaydı geçerli, ancak cihaz şu anda ağ üzerinden görünür değil / Pairing is valid, "
               "but the "
               "device is not currently visible over the network";
    }
    return {};
}

} // namespace

std::string_view status_name(WifiReadinessStatus status)
{
    switch (status) {
    case WifiReadinessStatus::Ready:
        return "ready";
    case WifiReadinessStatus::NeedsUsbSetup:
        return "needs_usb_setup";
    case WifiReadinessStatus::PairedNotNetworkVisible:
        return "paired_not_network_visible";
    }
    return {};
}

// Pairing is tested before visibility, so a missing pairing decides the status whatever the
// network says: visible but unpaired gives NeedsUsbSetup with `ready` false. Both facts true is
// the one case that gives Ready, which keeps `status` and `ready` in agreement.
WifiBackupReadiness readiness_from(std::string_view udid, bool network_visible, bool pairing_valid)
{
    WifiBackupReadiness readiness;
    readiness.udid = std::string(udid);
    readiness.network_visible = network_visible;
    readiness.pairing_valid = pairing_valid;
    readiness.ready = network_visible && pairing_valid;
    if (!pairing_valid)
        readiness.status = WifiReadinessStatus::NeedsUsbSetup;
    else if (network_visible)
        readiness.status = WifiReadinessStatus::Ready;
    else
        readiness.status = WifiReadinessStatus::PairedNotNetworkVisible;
    readiness.message = std::string(status_message(readiness.status));
    return readiness;
}

WifiBackupReadiness get_wifi_backup_readiness(std::string_view udid)
{
    auto devices = list_devices_with_details();
    // A device attached both ways has two entries under one serial number, so a match on the UDID
    // alone is not enough: the search goes on past the USB entry to the network one. An empty list
    // gives false.
    bool network_visible = std::any_of(devices.begin(), devices.end(), [&](const DeviceRecord& record) {
        return record.serial_number == udid && is_network_connection(record.connection_type);
    });
    // The record itself is not needed, only that usbmuxd can hand it out.
    bool pairing_valid = transport::has_pair_record(udid) || transport::read_pair_record(udid).has_value();
    // The full pair-record read runs only when the first check said no; either success counts as
    // paired.
    return readiness_from(udid, network_visible, pairing_valid);
}

Json to_json(const WifiBackupReadiness& readiness)
{
    Json json = Json::object();
    json["udid"] = readiness.udid;
    json["networkVisible"] = readiness.network_visible;
    json["pairingValid"] = readiness.pairing_valid;
    json["ready"] = readiness.ready;
    // Written as the status word, not the enum's number, so reordering the enum leaves the page's
    // values unchanged.
    json["status"] = status_name(readiness.status);
    json["message"] = readiness.message;
    return json;
}

} // namespace quarnel::device::info
