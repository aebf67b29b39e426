// Lockdown's messages as pure functions: the request dictionaries and the
// reading of the replies to a session start and a service start. No I/O.
#pragma once

#include "core/plist.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::device::transport {

inline constexpr std::string_view lockdown_label = "Quarnel";

// `Request` = name, the fields in order, then `Label` = "Quarnel".
core::PlistDict lockdown_request(std::string_view name, const core::PlistDict& fields = {});

// What a session start answered.
struct SessionStartReply {
    std::optional<std::string> error; // `Error` when it is text
    bool enable_ssl = false; // `EnableSessionSSL` is boolean true
};
// A reply whose root is not a dictionary reads as no error and no TLS.
SessionStartReply read_session_start_reply(const core::PlistValue& reply);

// A started service: its name as requested, the port lockdown opened for
// it, and whether the connection to it must use TLS.
struct ServiceInfo {
    std::string service;
    std::uint16_t port = 0;
    bool enable_ssl = false;
    bool operator==(const ServiceInfo&) const = default;
};
// Failures: "StartService error for {}: {}" (the name, the `Error` text),
// DEVICE_LOCKED for "PasswordProtected", else DEVICE_SERVICE_UNAVAILABLE,
// with the params `service` (and `reason`, the `Error` text);
// "No port returned for service {}" for a missing or malformed `Port` (an
// integer in 0..2^64-1, of which the low 16 bits count) or a root that is no
// dictionary. `EnableServiceSSL` counts when it is a boolean.
Result<ServiceInfo> read_service_start_reply(const core::PlistValue& reply, std::string_view service);

} // namespace quarnel::device::transport
