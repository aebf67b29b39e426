// The usbmuxd client: device list, device handles, pair records and device
// connections.
//
// Every operation opens its own socket to usbmuxd, exchanges one request and
// one reply and closes it, except `usbmux_connect`, whose socket then carries
// the device port's bytes. All calls block (up to the timeouts named below);
// any thread may call any of them at the same time.
//
// The client serves two uses that speak the same packets but differ in their
// failure texts, their connect attempts and their tag counters: the full
// profile (lockdown sessions and the services behind them, the device list
// and pair records) and the plain profile (the device watcher's
// subscription, the detailed device list, the pair-record check and the
// session-less lockdown reads). A `UsbmuxProfile` holds what differs; the
// only shared state is each profile's process-wide tag counter.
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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::device::transport {

inline constexpr std::string_view default_usbmuxd_socket = "/var/run/usbmuxd";
// Receive and send time-out of the full profile's list and pair-record exchanges.
inline constexpr std::chrono::seconds usbmux_exchange_timeout { 3 };
// The same for every exchange of the plain profile, its Connect included.
inline constexpr std::chrono::seconds plain_usbmux_timeout { 3 };

// A process-wide packet tag counter, wrapping at 2^32. Each profile has its own.
class UsbmuxTagCounter {
public:
    constexpr explicit UsbmuxTagCounter(std::uint32_t first)
        : m_next(first)
    {
    }
    std::uint32_t next() { return m_next.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> m_next;
};

extern UsbmuxTagCounter full_usbmux_tags; // 100 first
extern UsbmuxTagCounter plain_usbmux_tags; // 1 first

// What differs between the client's two uses.
struct UsbmuxProfile {
    // The texts of each packet step and of the length checks.
    UsbmuxTexts texts;
    // No connection to usbmuxd: {0} = the socket path, {1} = the OS error text.
    std::string_view unreachable;
    // A Connect answer whose `Number` is an integer other than 0 ({} = it).
    std::string_view rejected;
    // Connect attempts, and the pause before each one after the first.
    int connect_attempts = 1;
    std::chrono::milliseconds connect_pause { 0 };
    // The time-out of each read and write of a one-request exchange.
    std::chrono::milliseconds exchange_timeout { 0 };
    // Whether the Connect exchange also runs within `exchange_timeout`, rather
    // than within the time-out the caller asks for the connection.
    bool connect_within_exchange_timeout = false;
    UsbmuxTagCounter* tags = nullptr;
};

inline constexpr UsbmuxProfile full_usbmux_profile {
    .texts = full_usbmux_texts,
    .unreachable = "Cannot connect to usbmuxd at {0}: {1}",
    .rejected = "Usbmuxd connect rejected with code {}",
    .connect_attempts = 5,
    .connect_pause = std::chrono::milliseconds(150),
    .exchange_timeout = usbmux_exchange_timeout,
    .connect_within_exchange_timeout = false,
    .tags = &full_usbmux_tags,
};

inline constexpr UsbmuxProfile plain_usbmux_profile {
    .texts = plain_usbmux_texts,
    .unreachable = "{1}",
    .rejected = "Failed to connect via usbmuxd",
    .connect_attempts = 1,
    .connect_pause = std::chrono::milliseconds(0),
    .exchange_timeout = plain_usbmux_timeout,
    .connect_within_exchange_timeout = true,
    .tags = &plain_usbmux_tags,
};

// The usbmuxd socket path: USBMUXD_SOCKET_ADDRESS's path when the variable
// holds "UNIX:/path", otherwise the system's (a TCP address there is not
// followed: the device link speaks only to local sockets). Read afresh on
// every call.
std::filesystem::path usbmuxd_socket_path();

// Connects to usbmuxd at `path` (the default when absent), for one exchange
// or a conversation of the caller's own (the watcher's "Listen"): the socket's
// timeout is the profile's `exchange_timeout`. Failure: `unreachable`.
Result<UnixSocket> usbmux_open(
    const UsbmuxProfile& profile, const std::optional<std::filesystem::path>& path = std::nullopt);

struct UsbmuxReply {
    std::uint32_t tag = 0;
    core::PlistValue value;
};

// Writes one packet: header with the profile's next tag, then the request as
// XML. Failures as the profile's texts say ("Usbmux XML serialize error: {}",
// "Usbmux header write error: {}", "Usbmux payload write error: {}" for the
// full one).
Result<void> usbmux_send(
    UnixSocket& socket, const core::PlistDict& request, const UsbmuxProfile& profile = full_usbmux_profile);
// Reads one packet, each read within the socket's timeout. A length below 16
// or above `max_usbmux_packet_bytes` is refused before the payload is read.
// Nothing of the header is compared with the request.
Result<UsbmuxReply> usbmux_receive(UnixSocket& socket, const UsbmuxProfile& profile = full_usbmux_profile);

// The attached devices in usbmuxd's order, without entries lacking a serial
// number, `Properties` or a non-zero handle. A reply that is no device list
// is an empty list. Full profile; blocks up to 3 s per read or write.
Result<std::vector<UsbmuxDevice>> usbmux_list_devices();

// The handle for `udid` (see choose_device_id): the first device for an empty
// UDID, else the device with that serial number, else "Device with UDID {}
// not found in usbmuxd device list".
Result<std::uint32_t> find_device_id(std::string_view udid);

// The pair record usbmuxd holds for `udid` (see parse_pair_record_reply for
// the texts). Full profile; blocks up to 3 s per read or write.
Result<PairRecord> read_pair_record(
    std::string_view udid, const std::optional<std::filesystem::path>& socket_path = std::nullopt);

// usbmuxd's answer to "ReadPairRecord" for `udid`, asked with the plain
// profile: Held when the reply is a dictionary with a `PairRecordData` key
// (whatever its value); NotHeld only for usbmuxd's clear refusal, a "Result"
// message whose `Number` is a non-zero integer. Anything else is no answer,
// and fails: the OS error text (no socket, no connection), a send or receive
// text of the profile, or "usbmuxd gave no clear answer about the pair
// record" for a reply of another shape. Pairing starts only on NotHeld, so
// that garbage never leads to it.
enum class PairRecordAnswer : std::uint8_t { Held, NotHeld };
Result<PairRecordAnswer> ask_pair_record(std::string_view udid);

// Whether usbmuxd holds a pair record for `udid`: the answer above is Held.
// Every failure (no socket file, no answer) is false. Never fails.
bool has_pair_record(std::string_view udid);

// Opens a connection to `port` on the device `device_id`: the returned
// socket carries the port's bytes, with `timeout` for each read and write.
// The profile's attempts, its pause between them; the last attempt's failure
// is returned (`unreachable`, a send or receive text, "Failed to connect via
// usbmuxd" for an answer without an integer `Number`, `rejected`).
Result<UnixSocket> usbmux_connect(std::uint32_t device_id, std::uint16_t port,
    const std::optional<std::filesystem::path>& socket_path, std::chrono::milliseconds timeout,
    const UsbmuxProfile& profile = full_usbmux_profile);

} // namespace quarnel::device::transport
