// Whether a device can be backed up over Wi-Fi: usbmuxd sees it over the
// network, and the Mac holds a valid pairing with it.
#pragma once

#include "core/json.h"

#include <string>
#include <string_view>

namespace quarnel::device::info {

enum class WifiReadinessStatus {
    Ready, // "ready": visible over the network and paired
    NeedsUsbSetup, // "needs_usb_setup": no pairing
    PairedNotNetworkVisible, // "paired_not_network_visible": paired, not on the network now
};

struct WifiBackupReadiness {
    std::string udid; // as passed in
    bool network_visible = false; // usbmuxd lists the device with a network connection
    bool pairing_valid = false; // a pair record for the device is available
    bool ready = false; // both of the above
    WifiReadinessStatus status = WifiReadinessStatus::NeedsUsbSetup;
    std::string message; // the status's Turkish / English explanation

    bool operator==(const WifiBackupReadiness&) const = default;
};

// The status word as the page reads it ("ready", "needs_usb_setup", ...).
std::string_view status_name(WifiReadinessStatus status);

// The record for the two facts: status and message follow from them. Pure.
WifiBackupReadiness readiness_from(std::string_view udid, bool network_visible, bool pairing_valid);

// Asks usbmuxd: the detailed device list for a network attachment of `udid`,
// then the pair-record check, then a full pair-record read. Never fails: a
// stopped usbmuxd or an unknown UDID gives a record with both facts false.
// Blocking (the device list reads every attached device's details); a command
// task.
WifiBackupReadiness get_wifi_backup_readiness(std::string_view udid);

// {udid, networkVisible, pairingValid, ready, status, message}, in this order.
Json to_json(const WifiBackupReadiness& readiness);

} // namespace quarnel::device::info
