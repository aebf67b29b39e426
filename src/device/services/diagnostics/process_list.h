// The processes running on a device, from its trace relay
// ("com.apple.os_trace_relay", request "PidList"): the diagnostics relay has
// no process list. Blocking, 4 s per read or write; a command worker.
#pragma once

#include "core/json.h"
#include "core/plist.h"
#include "core/result.h"
#include "device/transport/device_stream.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::device::services::diagnostics {

inline constexpr std::string_view os_trace_relay_service = "com.apple.os_trace_relay";
// Each read and write waits core::wait_limit of this length.
inline constexpr std::chrono::milliseconds process_list_timeout { 4000 };

struct DeviceProcess {
    std::uint32_t pid = 0;
    std::string name;
    bool operator==(const DeviceProcess&) const = default;
};

// [{"pid", "name"}, ...].
Json to_json(const std::vector<DeviceProcess>& processes);

// The processes of a "PidList" reply, in the reply's order: its "Payload"
// maps each process id, as decimal text, to a dictionary with the
// "ProcessName". An id that is no number is 0, a negative one is taken as
// its low 32 bits; a missing name is "unknown". A reply without a payload
// gives no process.
std::vector<DeviceProcess> processes_of_reply(const core::PlistValue& reply);

// The relay's answer to "PidList" from its stream: one byte, then a
// length-prefixed property list. Fails with the stream's or the framing's text.
Result<core::PlistValue> read_pid_list_reply(transport::DeviceStream& stream);

// Connects, asks for the list and reads the reply: the device's answer is
// one byte, then a length-prefixed property list. A failure to reach the
// device or to send is the failing step's text; a reply that does not come
// counts as no process.
Result<std::vector<DeviceProcess>> get_device_process_list(std::string_view udid);

} // namespace quarnel::device::services::diagnostics
