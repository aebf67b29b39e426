// The device a diagnostics command addresses. Blocking (one usbmuxd
// exchange, 3 s per read or write); any thread.
#pragma once

#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::device::services::diagnostics {

struct TargetDevice {
    std::uint32_t device_id = 0; // usbmuxd's handle
    std::string udid; // whose pair record opens the session
};

// The device `udid` names (usbmuxd's choice, see choose_device_id); with an
// empty UDID the first device listed, under its own UDID. Failures are
// usbmuxd's texts ("No iOS devices connected via usbmuxd", "Device with UDID
// {} not found in usbmuxd device list", ...).
Result<TargetDevice> find_target_device(std::string_view udid);

} // namespace quarnel::device::services::diagnostics
