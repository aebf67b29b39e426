// The commands of the diagnostics relay ("com.apple.mobile.diagnostics_relay"):
// a diagnostics query that falls back to a summary of the device's details,
// and the power requests (sleep, shut down, restart). Each call opens its own
// lockdown session and service connection, sends one request, reads at most
// one reply and closes the connection. Blocking, within the time-outs named
// below; a command worker.
//
// A call without a UDID (or with an empty one) addresses the first device
// usbmuxd lists, and reads that device's pair record.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "device/pairing/pairing.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::device::services::diagnostics {

// How long a query and a power request wait for the relay, each at
// core::wait_limit of this length.
inline constexpr std::chrono::milliseconds diagnostics_query_timeout { 5000 };
inline constexpr std::chrono::milliseconds power_request_timeout { 4000 };

struct DeviceDiagnostics {
    std::string raw_output; // the relay's reply as an XML property list, or the summary
    std::string status; // "success (native diagnostics_relay)" or "success (in-process lockdown)"
};

// {"rawOutput", "status"}.
Json to_json(const DeviceDiagnostics& diagnostics);

// With a UDID, first makes sure the Mac is paired with the device (the
// pairing's coded error, unchanged). Then asks the relay for `diag_type`
// ("All" when absent) and gives its whole reply. The relay knows the types
// "All", "WiFi", "GasGauge", "NAND" and "HDMI", each asked as the request of
// that name; another type, a reply whose status is not success, or a failed
// query gives the summary of the device's details instead. Without a device
// record for the summary: "Tanı alınacak bağlı cihaz bulunamadı / No
// connected device found for diagnostics". The relay's time-out is 5 s.
// Pairings are confirmed through `pairing`.
Result<DeviceDiagnostics> get_device_diagnostics(pairing::PairedDeviceCache& pairing,
    const std::optional<std::string>& udid, const std::optional<std::string>& diag_type);

enum class PowerRequest : std::uint8_t { Sleep, Shutdown, Restart };

// With a UDID, makes sure the Mac is paired (the pairing's coded error,
// unchanged); then sends "Sleep", "Shutdown" or "Restart" and gives the verb
// ("sleep", "shutdown", "restart"). A device that goes away before it
// answers has done what it was asked. A failure to reach the device or to
// send, and a reply that is not success, give DEVICE_COMMAND_FAILED with the
// detail "{verb}: {why}". Time-outs 4 s.
Result<std::string> send_power_request(
    pairing::PairedDeviceCache& pairing, const std::optional<std::string>& udid, PowerRequest request);

} // namespace quarnel::device::services::diagnostics
