// The details of one attached device: identity, model, colours, addresses,
// telephony, storage and battery, gathered into a DeviceRecord.
//
// Sources, in the order they are read:
//   1. usbmuxd's pair-record check (isPaired);
//   2. one session-less GetValue of the default domain with short time-outs
//      (the "first read");
//   3. session-less GetValue of the default, "com.apple.mobile.battery" and
//      "com.apple.disk_usage" domains (the "main map");
//   4. for a paired device only: the same three domains read again inside a
//      lockdown session, where a device also tells its phone number, IMEIs,
//      SIMs and carriers, plus the battery query's reading (the "paired map");
//   5. the battery file (battery_info_file.h) for a health or cycle count the
//      device did not give.
// The main map's values win over the paired map's for a key both have.
#pragma once

#include "device/info/device_record.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::device::info {

// Reads everything the device and the Mac know about the attachment
// `device_id` of the device `udid`. Never fails: a source that cannot be read
// (no usbmuxd, a refused connection, a time-out, a malformed answer) only
// leaves its fields absent; deviceId, serialNumber, connectionType and
// isPaired are always filled. Logs nothing.
//
// Blocking, one read after another: 1.5 s per read or write of the first
// read, 2.5 s per read or write of each domain read, and the battery query's
// 4 s. Any thread (the device watcher's, a command task); calls may overlap.
DeviceRecord read_device_details(
    std::uint32_t device_id, std::string_view udid, std::string_view connection_type);

// The text without surrounding white space, read as an unsigned decimal
// number of 32 bits (one optional leading "+", digits only), kept when it is
// at most 100. Pure.
std::optional<std::uint32_t> parse_percentage(std::string_view text);

} // namespace quarnel::device::info
