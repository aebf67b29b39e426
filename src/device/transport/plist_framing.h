// The message framing of lockdown and of every property-list service: a
// 4-byte big-endian length, then that many bytes of a property list whose
// root is a dictionary. Requests are written as XML; replies are read as XML
// or binary. A length of 0 or above the rules' cap is refused before any
// payload is read, and the payload's buffer grows only as its bytes arrive.
// Blocking, within the stream's timeout; one thread per stream.
#pragma once

#include "core/plist.h"
#include "core/result.h"
#include "device/transport/device_stream.h"

#include <cstdint>
#include <string_view>

namespace quarnel::device::transport {

// The cap and the failure texts of one client. Texts hold {} for the
// underlying error; `too_large` takes the length and the cap.
struct FramingRules {
    std::uint32_t max_length = 0;
    std::string_view serialize;
    std::string_view length_write;
    std::string_view payload_write;
    std::string_view length_read;
    std::string_view zero_length;
    std::string_view too_large;
    std::string_view payload_read;
    std::string_view parse;
};

// The session lockdown profile and the services started through it: 20 MiB.
inline constexpr FramingRules lockdown_framing {
    20u << 20,
    "XML plist serialization error: {}",
    "Lockdown len write error: {}",
    "Lockdown payload write error: {}",
    "Lockdown len read error: {}",
    "Lockdown payload length cannot be zero",
    "Lockdown payload length {} exceeds limit of {} bytes",
    "Lockdown payload read error: {}",
    "Failed to parse lockdown plist: {}",
};

// The plain lockdown profile (session-less reads): 10 MiB, one text for both
// bad lengths, and the underlying error's text alone for every other failure.
inline constexpr FramingRules plain_lockdown_framing {
    10u << 20,
    "{}",
    "{}",
    "{}",
    "{}",
    "Invalid lockdown payload length",
    "Invalid lockdown payload length",
    "{}",
    "{}",
};

Result<void> send_plist_message(
    DeviceStream& stream, const core::PlistDict& message, const FramingRules& rules);
Result<core::PlistValue> receive_plist_message(DeviceStream& stream, const FramingRules& rules);
// The property list after a length that was read already (a service that
// frames its replies its own way): the same checks of the length and the
// same failure texts.
Result<core::PlistValue> receive_plist_body(
    DeviceStream& stream, std::uint32_t length, const FramingRules& rules);

// The same with `lockdown_framing`.
Result<void> lockdown_send(DeviceStream& stream, const core::PlistDict& message);
Result<core::PlistValue> lockdown_receive(DeviceStream& stream);

} // namespace quarnel::device::transport
