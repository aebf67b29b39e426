// The plain usbmuxd client: the same packets as usbmux_client.h with their
// own failure texts and their own process-wide tag counter, starting at 1. It
// serves the work that needs no lockdown session: the device watcher's
// subscription, the detailed device list, the pair-record check and the
// session-less lockdown reads (plain_lockdown_client.h).
//
// Unlike the full client it makes one connect attempt only. Every read has a
// deadline: the usbmuxd exchanges here wait at most 3 s per read or write
// (`plain_usbmux_timeout`), and a subscriber waits for its next notice with
// UnixSocket::wait_readable before it reads the notice. All calls block; any
// thread.
#pragma once

#include "core/result.h"
#include "device/transport/usbmux_client.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace quarnel::device::transport {

inline constexpr std::chrono::seconds plain_usbmux_timeout { 3 };

// Takes the next tag of the plain client's counter (1 first, wrapping at 2^32).
std::uint32_t next_plain_usbmux_tag();

// Send and receive with this client's texts: "Failed to serialize plist: {}",
// "Socket header write error: {}", "Socket payload write error: {}", "Socket
// header read error: {}", "Invalid usbmuxd packet length", "Socket payload
// read error: {}", "Failed to parse response plist: {}".
Result<void> plain_usbmux_send(UnixSocket& socket, std::uint32_t tag, const core::PlistDict& request);
Result<UsbmuxReply> plain_usbmux_receive(UnixSocket& socket);

// Connects to the usbmuxd socket for a conversation of the caller's own (the
// watcher's "Listen"). Failure: the OS error text. The socket's timeout is
// `plain_usbmux_timeout`.
Result<UnixSocket> plain_usbmux_open();

// usbmuxd's answer to "ReadPairRecord" for `udid`: Held when the reply is a
// dictionary with a `PairRecordData` key (whatever its value); NotHeld only
// for usbmuxd's clear refusal, a "Result" message whose `Number` is a
// non-zero integer. Anything else is no answer, and fails: the OS error text
// (no socket, no connection), a send or receive text above, or "usbmuxd gave
// no clear answer about the pair record" for a reply of another shape.
// Pairing starts only on NotHeld, so that garbage never leads to it.
enum class PairRecordAnswer : std::uint8_t { Held, NotHeld };
Result<PairRecordAnswer> ask_pair_record(std::string_view udid);

// Whether usbmuxd holds a pair record for `udid`: the answer above is Held.
// Every failure (no socket file, no answer) is false. Never fails.
bool has_pair_record(std::string_view udid);

// A socket connected to lockdown's port 62078 on `device_id`, one attempt.
// Failures: the OS error text, a send or receive text above, or "Failed to
// connect via usbmuxd" for any answer but `Number` 0. The returned socket
// keeps `plain_usbmux_timeout` until the caller sets its own.
Result<UnixSocket> plain_usbmux_connect(std::uint32_t device_id);

} // namespace quarnel::device::transport
