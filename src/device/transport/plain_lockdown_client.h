// Session-less lockdown reads over the plain usbmuxd client: what a device
// tells without pairing (its name, model, battery charge, disk usage) and the
// battery domain the battery query falls back on. Never starts a session,
// never uses TLS. Each read opens its own connection and closes it before
// returning. Blocking; any thread.
#pragma once

#include "core/plist.h"
#include "core/result.h"
#include "device/transport/device_stream.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarnel::device::transport {

// Text values of one lockdown domain; iteration order unspecified.
using LockdownValueMap = std::unordered_map<std::string, std::string>;

// Time-out of each read and write of `lockdown_get_value`.
inline constexpr std::chrono::milliseconds lockdown_get_value_timeout { 2500 };

// The plain framing: a length of 0 or above 10 MiB fails with "Invalid
// lockdown payload length"; other failures are the underlying error's text.
Result<void> plain_lockdown_send(DeviceStream& stream, const core::PlistDict& request);
Result<core::PlistValue> plain_lockdown_receive(DeviceStream& stream);

// One session-less "GetValue" for a whole domain (the default one when
// absent): connects with plain_usbmux_connect, applies `timeout` to every
// read and write, sends `Request` = "GetValue", `Label` = "Quarnel" and the
// `Domain`, and returns the reply as it came.
Result<core::PlistValue> plain_lockdown_get_value(
    std::uint32_t device_id, std::optional<std::string_view> domain, std::chrono::milliseconds timeout);

// The domain's values as texts, read with a 2.5-second time-out: strings
// unchanged, integers in decimal, booleans "true"/"false", reals in their
// shortest round-trip form ("100" for 100.0); other types are left out. A
// reply that is not a dictionary gives an empty map; a reply without a
// dictionary `Value` gives its own top-level entries.
Result<LockdownValueMap> lockdown_get_value(std::uint32_t device_id, std::optional<std::string_view> domain);

// The conversion above, of a reply already read.
LockdownValueMap lockdown_values_to_text(const core::PlistValue& reply);

} // namespace quarnel::device::transport
