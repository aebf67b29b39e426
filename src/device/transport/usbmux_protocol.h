// The usbmuxd wire protocol as pure functions: the 16-byte packet header,
// the request dictionaries, and the reading of device lists, pair records and
// connect answers. No I/O; any thread.
//
// The packet, identical in both directions, all fields unsigned 32-bit
// little-endian: total length (header included), version 1, message type 8
// (property list), tag; then an XML property list whose root is a dictionary.
#pragma once

#include "core/handles.h"
#include "core/plist.h"
#include "core/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::device::transport {

inline constexpr std::size_t usbmux_header_size = 16;
inline constexpr std::uint32_t usbmux_protocol_version = 1;
inline constexpr std::uint32_t usbmux_plist_message = 8;
// usbmuxd's answers are device lists and pair records of a few kilobytes; a
// header announcing more than this is refused before anything is allocated.
inline constexpr std::uint32_t max_usbmux_packet_bytes = 4u << 20;
inline constexpr std::string_view usbmux_client_name = "Quarnel";
// The device's lockdown service, reached through usbmuxd like any port.
inline constexpr std::uint16_t lockdown_port = 62078;

struct UsbmuxHeader {
    std::uint32_t length = 0;
    std::uint32_t version = usbmux_protocol_version;
    std::uint32_t message_type = usbmux_plist_message;
    std::uint32_t tag = 0;
};

std::array<std::byte, usbmux_header_size> encode_usbmux_header(const UsbmuxHeader& header);
UsbmuxHeader decode_usbmux_header(std::span<const std::byte, usbmux_header_size> bytes);

// The failure texts of one usbmuxd client profile. The full and the plain
// profile speak the same protocol with their own texts; each text holds one
// {} for the underlying error, except the two length texts.
struct UsbmuxTexts {
    std::string_view serialize; // {} = the encoder's text
    std::string_view header_write;
    std::string_view payload_write;
    std::string_view header_read;
    std::string_view length_too_small; // no argument
    std::string_view length_too_large; // {} = the length, {} = the cap
    std::string_view payload_read;
    std::string_view parse;
};

inline constexpr UsbmuxTexts full_usbmux_texts {
    "Usbmux XML serialize error: {}",
    "Usbmux header write error: {}",
    "Usbmux payload write error: {}",
    "Usbmux header read error: {}",
    "Invalid usbmux packet size",
    "Usbmux packet length {} exceeds limit of {} bytes",
    "Usbmux payload read error: {}",
    "Failed to parse usbmux response: {}",
};

inline constexpr UsbmuxTexts plain_usbmux_texts {
    "Failed to serialize plist: {}",
    "Socket header write error: {}",
    "Socket payload write error: {}",
    "Socket header read error: {}",
    "Invalid usbmuxd packet length",
    "usbmuxd packet length {} exceeds limit of {} bytes",
    "Socket payload read error: {}",
    "Failed to parse response plist: {}",
};

// Checks an announced total length: at least the header, at most the cap.
Result<std::uint32_t> check_usbmux_length(std::uint32_t length, const UsbmuxTexts& texts);

// `MessageType`, `ClientVersionString` = "Quarnel", `ProgName` = "Quarnel",
// in this order; the caller appends the message's own keys.
core::PlistDict usbmux_request(std::string_view message_type);

// The port as usbmuxd wants it: its two bytes exchanged (62078 -> 32498).
constexpr std::uint16_t swap_port_bytes(std::uint16_t port)
{
    return static_cast<std::uint16_t>((port << 8) | (port >> 8));
}

// One entry of usbmuxd's device list.
struct UsbmuxDevice {
    std::string serial_number; // the UDID
    std::string connection_type; // "USB" when usbmuxd gives none
    std::uint32_t device_id = 0; // usbmuxd's handle of this attachment
    bool operator==(const UsbmuxDevice&) const = default;
};

// Reads a device entry (an element of `DeviceList`, or an "Attached"
// notice): `DeviceID` when an integer in 0..2^64-1, as its low 32 bits, else
// 0; `Properties` must be a dictionary; `SerialNumber` when a string, and an
// entry without one is skipped; `ConnectionType` when a string, else "USB".
// A handle of 0 is kept: callers that refuse it do so themselves.
std::optional<UsbmuxDevice> read_device_entry(const core::PlistValue& entry);

// The devices of a "ListDevices" reply, in order, without entries whose
// handle is 0. A reply without a `DeviceList` array is an empty list.
std::vector<UsbmuxDevice> parse_device_list(const core::PlistValue& reply);

// Chooses the handle for `udid`: with an empty UDID the first device ("No iOS
// devices connected via usbmuxd" when there is none); otherwise the first
// device whose serial number equals the UDID byte for byte, else "Device with
// UDID {} not found in usbmuxd device list", both DEVICE_UNREACHABLE. A UDID that matches nothing never
// falls back to another device, so a request aimed at one device cannot act
// on the only other one attached.
Result<std::uint32_t> choose_device_id(const std::vector<UsbmuxDevice>& devices, std::string_view udid);

// The pairing material usbmuxd holds for a device. Never logged or printed:
// the private key is a secret.
struct PairRecord {
    std::string host_id; // `HostID`, empty when missing
    std::string system_buid; // `SystemBUID`, empty when missing
    std::vector<std::byte> host_certificate; // `HostCertificate`, PEM or DER
    core::SecretBytes host_private_key; // `HostPrivateKey`, PEM or DER
    std::optional<std::vector<std::byte>> device_certificate; // `DeviceCertificate`
    std::optional<std::vector<std::byte>> root_certificate; // `RootCertificate`
};

// Reads a "ReadPairRecord" reply. Failures: "PairRecord response is not a
// dictionary", "Pair record for device {} not found in usbmuxd", "Failed to
// parse inner PairRecordData: {}", "Inner PairRecordData is not a dictionary",
// "Pair record is missing host certificate or private key". The inner data
// may be a binary or an XML property list.
Result<PairRecord> parse_pair_record_reply(const core::PlistValue& reply, std::string_view udid);

// The `Number` of a "Connect" reply: its value when it is an integer that
// fits a signed 64-bit value, else -1 (also when missing). Null when the
// reply is not a dictionary.
std::optional<std::int64_t> connect_reply_number(const core::PlistValue& reply);

} // namespace quarnel::device::transport
