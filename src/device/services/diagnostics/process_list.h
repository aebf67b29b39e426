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
#include <optional>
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

// What came of reading the relay's answer to "PidList".
struct PidListReply {
    std::optional<core::PlistValue> plist; // none: no reply came, or it could not be read
    std::string unread; // why there is none: the stream's or the framing's text
};

// "Cihazın işlem listesi yanıtı bilinmeyen türde: {} / The device's process
// list reply has an unknown type: {}".
std::string unknown_reply_type_text(unsigned type);

// The relay's answer to "PidList" from its stream: a type byte, a 4-byte
// length in the byte order the type names (1: big-endian, 2: little-endian),
// then that many bytes of a property list, capped and checked as lockdown's
// messages are. Fails, with unknown_reply_type_text, only for a type that is
// neither; a reply that does not come or breaks off is a reply without plist.
Result<PidListReply> read_pid_list_reply(transport::DeviceStream& stream);

// Connects, asks for the list and reads the reply (read_pid_list_reply). A
// failure to reach the device or to send is the failing step's text, a reply
// of an unknown type is refused with unknown_reply_type_text; a reply that
// does not come counts as no process.
Result<std::vector<DeviceProcess>> get_device_process_list(std::string_view udid);

} // namespace quarnel::device::services::diagnostics
