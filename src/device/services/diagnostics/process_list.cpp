#include "device/services/diagnostics/process_list.h"

#include "core/wait_limits.h"
#include "device/services/diagnostics/target_device.h"
#include "device/transport/lockdown_client.h"
#include "device/transport/plist_framing.h"

#include <array>
#include <charconv>

namespace quarnel::device::services::diagnostics {

namespace {

std::uint32_t pid_of_key(std::string_view key)
{
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (error != std::errc() || end != key.data() + key.size()) return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}

} // namespace

Result<core::PlistValue> read_pid_list_reply(transport::DeviceStream& stream)
{
    std::array<std::byte, 1> marker {};
    QZ_TRY_VOID(stream.read_exact(marker));
    return transport::lockdown_receive(stream);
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
    auto reply = read_pid_list_reply(stream);
    if (!reply) return std::vector<DeviceProcess> {};
    return processes_of_reply(*reply);
}

} // namespace quarnel::device::services::diagnostics
