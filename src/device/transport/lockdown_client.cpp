#include "device/transport/lockdown_client.h"

#include "device/transport/plist_framing.h"
#include "device/transport/tls_client.h"

#include <fmt/format.h>

namespace quarnel::device::transport {

Result<LockdownSession> LockdownSession::start(std::uint32_t device_id, PairRecord pair_record,
    std::optional<std::filesystem::path> socket_path, std::chrono::milliseconds timeout)
{
    UnixSocket socket = QZ_TRY(usbmux_connect(device_id, lockdown_port, socket_path, timeout));
    socket.set_timeout(timeout);
    DeviceStream plain = DeviceStream::plain(std::move(socket));

    QZ_TRY_VOID(lockdown_send(plain, lockdown_request("QueryType")));
    (void)QZ_TRY(lockdown_receive(plain));

    core::PlistDict identity;
    identity.set("HostID", pair_record.host_id);
    identity.set("SystemBUID", pair_record.system_buid);
    QZ_TRY_VOID(lockdown_send(plain, lockdown_request("StartSession", identity)));
    SessionStartReply reply = read_session_start_reply(QZ_TRY(lockdown_receive(plain)));
    if (reply.error) return fail(fmt::format("Lockdown StartSession error: {}", *reply.error));
    if (!reply.enable_ssl)
        return LockdownSession(std::move(pair_record), std::move(socket_path), std::move(plain), device_id);

    // The device starts its side of the handshake right after the answer;
    // the same socket carries TLS from here on.
    DeviceStream secure = QZ_TRY(tls_connect(std::move(plain).release_socket(), pair_record));
    return LockdownSession(std::move(pair_record), std::move(socket_path), std::move(secure), device_id);
}

Result<core::PlistValue> LockdownSession::request(std::string_view name, const core::PlistDict& fields)
{
    QZ_TRY_VOID(lockdown_send(m_stream, lockdown_request(name, fields)));
    return lockdown_receive(m_stream);
}

Result<core::PlistValue> LockdownSession::get_value(
    std::optional<std::string_view> domain, std::optional<std::string_view> key)
{
    core::PlistDict fields;
    if (domain) fields.set("Domain", *domain);
    if (key) fields.set("Key", *key);
    core::PlistValue reply = QZ_TRY(request("GetValue", fields));
    const core::PlistDict* dict = reply.as_dict();
    if (dict) {
        if (const core::PlistValue* error = dict->find("Error"); error && error->as_string())
            return fail(fmt::format("Lockdown GetValue error: {}", *error->as_string()));
        if (core::PlistValue* value = reply.as_dict()->find("Value")) return std::move(*value);
    }
    return fail("Lockdown GetValue reply has no Value");
}

Result<ServiceInfo> LockdownSession::start_service(std::string_view service)
{
    core::PlistDict fields;
    fields.set("Service", service);
    core::PlistValue reply = QZ_TRY(request("StartService", fields));
    return read_service_start_reply(reply, service);
}

Result<DeviceStream> LockdownSession::connect_service(
    std::uint16_t port, bool tls, std::chrono::milliseconds timeout) const
{
    UnixSocket socket = QZ_TRY(usbmux_connect(m_device_id, port, m_socket_path, timeout));
    socket.set_timeout(timeout);
    if (!tls) return DeviceStream::plain(std::move(socket));
    return tls_connect(std::move(socket), m_pair_record);
}

Result<LockdownSession> start_lockdown_session(std::uint32_t device_id, PairRecord pair_record,
    std::optional<std::filesystem::path> socket_path, std::chrono::milliseconds timeout)
{
    return LockdownSession::start(device_id, std::move(pair_record), std::move(socket_path), timeout);
}

Result<ServiceInfo> start_service(LockdownSession& session, std::string_view service)
{
    return session.start_service(service);
}

Result<DeviceStream> connect_service(
    const LockdownSession& session, std::uint16_t port, bool tls, std::chrono::milliseconds timeout)
{
    return session.connect_service(port, tls, timeout);
}

Result<DeviceStream> open_service_stream(std::uint32_t device_id, std::string_view udid,
    std::string_view service, std::chrono::milliseconds session_timeout,
    std::chrono::milliseconds service_timeout)
{
    PairRecord record = QZ_TRY(read_pair_record(udid));
    LockdownSession session
        = QZ_TRY(start_lockdown_session(device_id, std::move(record), std::nullopt, session_timeout));
    ServiceInfo info = QZ_TRY(session.start_service(service));
    return session.connect_service(info.port, info.enable_ssl, service_timeout);
}

} // namespace quarnel::device::transport
