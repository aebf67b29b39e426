// The usbmuxd client: device list, device handles, pair records and device
// connections.
//
// Every operation opens its own socket to usbmuxd, exchanges one request and
// one reply and closes it, except `usbmux_connect`, whose socket then carries
// the device port's bytes. All calls block (up to the timeouts named below);
// any thread may call any of them at the same time. The only shared state is
// the process-wide tag counter, which starts at 100; the plain client
// (plain_usbmux_client.h) has its own, starting at 1.
//
// The socket is the system's "/var/run/usbmuxd", or the path given by
// USBMUXD_SOCKET_ADDRESS in the form "UNIX:/path" (the convention the
// libimobiledevice tools follow too). This module is the only reader of that
// variable.
#pragma once

#include "core/plist.h"
#include "core/result.h"
#include "device/transport/unix_socket.h"
#include "device/transport/usbmux_protocol.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::device::transport {

inline constexpr std::string_view default_usbmuxd_socket = "/var/run/usbmuxd";
// Receive and send time-out of the list and pair-record exchanges.
inline constexpr std::chrono::seconds usbmux_exchange_timeout { 3 };

// The usbmuxd socket path: USBMUXD_SOCKET_ADDRESS's path when the variable
// holds "UNIX:/path", otherwise the system's (a TCP address there is not
// followed: the device link speaks only to local sockets). Read afresh on
// every call.
std::filesystem::path usbmuxd_socket_path();

// Connects to usbmuxd at `path` (the default when absent). Failure: "Cannot
// connect to usbmuxd at {}: {}" (the path, the OS error text).
Result<UnixSocket> connect_usbmuxd(const std::optional<std::filesystem::path>& path);

// Takes the next tag of the full client's counter (100 first, wrapping at 2^32).
std::uint32_t next_usbmux_tag();

struct UsbmuxReply {
    std::uint32_t tag = 0;
    core::PlistValue value;
};

// Writes one packet: header, then the request as XML. Failures as `texts`
// says ("Usbmux XML serialize error: {}", "Usbmux header write error: {}",
// "Usbmux payload write error: {}" for this client).
Result<void> send_usbmux_message(
    UnixSocket& socket, std::uint32_t tag, const core::PlistDict& request, const UsbmuxTexts& texts);
// Reads one packet, each read within the socket's timeout. A length below 16
// or above `max_usbmux_packet_bytes` is refused before the payload is read.
// Nothing of the header is compared with the request.
Result<UsbmuxReply> receive_usbmux_message(UnixSocket& socket, const UsbmuxTexts& texts);

// The full client's send and receive, with its texts.
Result<void> usbmux_send(UnixSocket& socket, std::uint32_t tag, const core::PlistDict& request);
Result<UsbmuxReply> usbmux_receive(UnixSocket& socket);

// The attached devices in usbmuxd's order, without entries lacking a serial
// number, `Properties` or a non-zero handle. A reply that is no device list
// is an empty list. Blocks up to 3 s per read or write.
Result<std::vector<UsbmuxDevice>> usbmux_list_devices();

// The handle for `udid` (see choose_device_id): the first device for an empty
// UDID, else the device with that serial number, else "Device with UDID {}
// not found in usbmuxd device list".
Result<std::uint32_t> find_device_id(std::string_view udid);

// The pair record usbmuxd holds for `udid` (see parse_pair_record_reply for
// the texts). Blocks up to 3 s per read or write.
Result<PairRecord> read_pair_record(
    std::string_view udid, const std::optional<std::filesystem::path>& socket_path = std::nullopt);

// Opens a connection to `port` on the device `device_id`: the returned
// socket carries the port's bytes, with `timeout` for each read and write.
// Up to 5 attempts, 150 ms apart; the last attempt's failure is returned
// ("Cannot connect to usbmuxd at {}: {}", a send or receive text, "Failed to
// connect via usbmuxd", "Usbmuxd connect rejected with code {}").
Result<UnixSocket> usbmux_connect(std::uint32_t device_id, std::uint16_t port,
    const std::optional<std::filesystem::path>& socket_path, std::chrono::milliseconds timeout);

} // namespace quarnel::device::transport
