/*
 * Asks a device's trace relay for its processes and turns the one reply into pid and name pairs.
 * get_device_process_list runs the steps in order: choose the device, open the stream, send the
 * request, read the framed reply, then walk its payload. Two outcomes are kept apart: an unknown
 * type byte travels as an error, while a reply that cannot be read travels as a PidListReply
 * without a plist and ends as an empty list.
 */
#include "device/services/diagnostics/process_list.h"

#include "core/bytes.h"
#include "core/wait_limits.h"
#include "device/services/diagnostics/target_device.h"
#include "device/transport/lockdown_client.h"
#include "device/transport/plist_framing.h"

#include <array>
#include <charconv>
#include <fmt/format.h>

namespace quarnel::device::services::diagnostics {

namespace {

// The whole key must parse, so "12a" and an empty key both give 0. Parsing at 64 bits and then
// cutting down lets a negative id through: "-1" becomes 4294967295.
std::uint32_t pid_of_key(std::string_view key)
{
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (error != std::errc() || end != key.data() + key.size()) return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}

} // namespace

std::string unknown_reply_type_text(unsigned type)
{
    return fmt::format("Cihazın işlem listesi yanıtı bilinmeyen türde: {} / The device's process list reply "
                       "has an unknown type: {}",
        type, type);
}

Result<PidListReply> read_pid_list_reply(transport::DeviceStream& stream)
{
    // Wraps a read failure as a successful result that carries only the reason, so callers can
    // tell it from a refused type.
    auto unread = [](const CommandError& error) { return PidListReply { std::nullopt, error.text() }; };
    std::array<std::byte, 5> header {};
    if (auto read = stream.read_exact(header); !read) return unread(read.error());
    auto type = std::to_integer<unsigned>(header[0]);
    // The type names the byte order of the length that follows it.
    std::uint32_t length = 0;
    // A length of 256 arrives as 00 00 01 00 after type 1 and as 00 01 00 00 after type 2.
    if (type == 1)
        length = core::load_be32(header.data() + 1);
    else if (type == 2)
        length = core::load_le32(header.data() + 1);
    else
        return fail(unknown_reply_type_text(type));
    auto plist = transport::receive_plist_body(stream, length, transport::lockdown_framing);
    if (!plist) return unread(plist.error());
    return PidListReply { std::move(*plist), {} };
}

Json to_json(const std::vector<DeviceProcess>& processes)
{
    Json list = Json::array();
    for (const auto& process : processes)
        list.push_back(Json { { "pid", process.pid }, { "name", process.name } });
    return list;
}

std::vector<DeviceProcess> processes_of_reply(const core::PlistValue& reply)
{
    std::vector<DeviceProcess> processes;
    const core::PlistDict* payload = core::dict_dict(reply, "Payload");
    if (!payload) return processes;
    for (const auto& entry : payload->entries()) {
        const std::string* name = core::dict_string(entry.value, "ProcessName");
        processes.push_back({ pid_of_key(entry.key), name ? *name : "unknown" });
    }
    return processes;
}

Result<std::vector<DeviceProcess>> get_device_process_list(std::string_view udid)
{
    auto device = QZ_TRY(find_target_device(udid));
    auto stream = QZ_TRY(transport::open_service_stream(device.device_id, device.udid, os_trace_relay_service,
        core::wait_limit(transport::lockdown_session_timeout), core::wait_limit(process_list_timeout)));
    core::PlistDict request;
    request.set("Request", "PidList");
    QZ_TRY_VOID(transport::lockdown_send(stream, request));
    auto reply = QZ_TRY(read_pid_list_reply(stream));
    // The reason in reply.unread is dropped here; the caller sees only an empty list.
    if (!reply.plist) return std::vector<DeviceProcess> {};
    return processes_of_reply(*reply.plist);
}

} // namespace quarnel::device::services::diagnostics
