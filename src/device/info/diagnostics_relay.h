// The diagnostics relay ("com.apple.mobile.diagnostics_relay"): a
// property-list service answering one reply per request, framed like
// lockdown. This module gives its request funnel and the IORegistry and
// GasGauge queries; the battery query reads the battery through them.
// Blocking within the stream's timeout; one thread at a time.
#pragma once

#include "core/plist.h"
#include "core/result.h"
#include "device/transport/device_stream.h"

#include <optional>
#include <string_view>

namespace quarnel::device::info {

class DiagnosticsRelay {
public:
    static constexpr std::string_view service_name = "com.apple.mobile.diagnostics_relay";

    explicit DiagnosticsRelay(transport::DeviceStream stream)
        : m_stream(std::move(stream))
    {
    }

    // Sends one request and reads its reply (lockdown framing and texts).
    Result<core::PlistValue> request(const core::PlistDict& request);

    // The dictionary named `key` in a reply: inside the reply's `Diagnostics`
    // when that is a dictionary, else at the reply's top level. Null when
    // there is none.
    static const core::PlistDict* reply_dictionary(const core::PlistValue& reply, std::string_view key);

    // `Request` = "IORegistry", then `CurrentPlane` when given, then `EntryName`.
    static core::PlistDict io_registry_request(
        std::optional<std::string_view> plane, std::string_view entry_name);

private:
    transport::DeviceStream m_stream;
};

} // namespace quarnel::device::info
