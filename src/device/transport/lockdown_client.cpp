/*
 * Talks to lockdown over usbmuxd by sending one plist message and reading one reply at a time, so
 * requests and replies on a stream stay in step. LockdownSession::start makes the connection,
 * identifies the host and switches to TLS if asked; the session then asks for values or starts
 * services, and connect_service opens a separate connection to the port a service was given. The
 * session-less path makes a fresh connection for each read and turns the reply into a map of
 * texts. Streams own their sockets, so a failure at any step closes what was opened by simply
 * leaving the function.
 */
#include "device/transport/lockdown_client.h"
#include "core/wait_limits.h"

#include "device/transport/tls_client.h"

#include <fmt/format.h>

namespace quarnel::device::transport {

namespace {

// Gives none for a type without a plain text form here, such as data or a nested dictionary, so
// that the caller can leave the entry out.
std::optional<std::string> value_text(const core::PlistValue& value)
{
    if (const auto* text = value.as_string()) return *text;
    if (const auto* integer = value.as_integer()) return integer->to_text();
    if (const auto* flag = value.as_bool()) return std::string(*flag ? "true" : "false");
    if (const auto* real = value.as_real()) return core::real_to_text(*real);
    return std::nullopt;
}

} // namespace

Result<DeviceStream> lockdown_connect(const LockdownProfile& profile, std::uint32_t device_id,
    const std::optional<std::filesystem::path>& socket_path, std::chrono::milliseconds timeout)
{
    UnixSocket socket
        = QZ_TRY(usbmux_connect(device_id, lockdown_port, socket_path, timeout, *profile.usbmux));
    // The timeout passed to usbmux_connect is for making the connection; this one sets the limit
    // for the lockdown reads and writes that follow.
    socket.set_timeout(timeout);
    return DeviceStream::plain(std::move(socket));
}

Result<core::PlistValue> lockdown_exchange(
    DeviceStream& stream, const core::PlistDict& message, const LockdownProfile& profile)
{
    // A failed send returns at once, without waiting for a reply that would not come.
    QZ_TRY_VOID(send_plist_message(stream, message, *profile.framing));
    return receive_plist_message(stream, *profile.framing);
}

Result<LockdownSession> LockdownSession::start(std::uint32_t device_id, PairRecord pair_record,
    std::optional<std::filesystem::path> socket_path, std::chrono::milliseconds timeout)
{
    // The answer to QueryType is read although it is not used: left in the stream, it would be
    // taken for the reply to StartSession.
    DeviceStream plain = QZ_TRY(lockdown_connect(session_lockdown_profile, device_id, socket_path, timeout));
    (void)QZ_TRY(lockdown_exchange(plain, lockdown_request("QueryType"), session_lockdown_profile));

    core::PlistDict identity;
    identity.set("HostID", pair_record.host_id);
    identity.set("SystemBUID", pair_record.system_buid);
    SessionStartReply reply = read_session_start_reply(QZ_TRY(
        lockdown_exchange(plain, lockdown_request("StartSession", identity), session_lockdown_profile)));
    if (reply.error) {
        std::string text = fmt::format("Lockdown StartSession error: {}", *reply.error);
        // The device no longer knows this computer's pairing: it must be trusted again.
        if (*reply.error == "InvalidHostID") return fail_as(ErrorCode::DeviceNotPaired, std::move(text));
        // This and the case above get their own error codes so that callers can tell them apart
        // without reading the text; other errors keep the general one.
        if (*reply.error == "PasswordProtected") return fail_as(ErrorCode::DeviceLocked, std::move(text));
        return fail(std::move(text));
    }
    // Without TLS the session goes on using the plain stream that carried the handshake messages.
    if (!reply.enable_ssl)
        return LockdownSession(std::move(pair_record), std::move(socket_path), std::move(plain), device_id);

    // The device starts its side of the handshake right after the answer;
    // the same socket carries TLS from here on.
    DeviceStream secure = QZ_TRY(tls_connect(std::move(plain).release_socket(), pair_record));
    // The pair record is moved only now, after tls_connect has used it. The session keeps it
    // because connect_service needs it again for services that want TLS.
    return LockdownSession(std::move(pair_record), std::move(socket_path), std::move(secure), device_id);
}

Result<core::PlistValue> LockdownSession::request(std::string_view name, const core::PlistDict& fields)
{
    return lockdown_exchange(m_stream, lockdown_request(name, fields), session_lockdown_profile);
}

Result<core::PlistValue> LockdownSession::get_value(
    std::optional<std::string_view> domain, std::optional<std::string_view> key)
{
    // An absent domain or key is left out of the request altogether, not sent as an empty text.
    core::PlistDict fields;
    if (domain) fields.set("Domain", *domain);
    if (key) fields.set("Key", *key);
    core::PlistValue reply = QZ_TRY(request("GetValue", fields));
    const core::PlistDict* dict = reply.as_dict();
    if (dict) {
        // The error is looked at before the value, so a reply with both fails. An `Error` that is
        // not a string is passed over.
        if (const core::PlistValue* error = dict->find("Error"); error && error->as_string())
            return fail(fmt::format("Lockdown GetValue error: {}", *error->as_string()));
        // `dict` is const, so the reply is asked again for a mutable dictionary; that lets the
        // value be moved out instead of copied, which matters for a whole domain.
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
    // Uses the same usbmuxd socket path as the session, so both connections go through the same
    // daemon.
    UnixSocket socket
        = QZ_TRY(usbmux_connect(m_device_id, port, m_socket_path, timeout, full_usbmux_profile));
    socket.set_timeout(timeout);
    // `tls` should be the choice the device gave in its StartService reply, as open_service_stream
    // passes it on from `enable_ssl`.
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
    // The session is a local and closes when this function returns; the returned stream has its
    // own socket and keeps working. session_timeout governs the lockdown exchanges,
    // service_timeout just the new stream.
    PairRecord record = QZ_TRY(read_pair_record(udid));
    LockdownSession session
        = QZ_TRY(start_lockdown_session(device_id, std::move(record), std::nullopt, session_timeout));
    ServiceInfo info = QZ_TRY(session.start_service(service));
    return session.connect_service(info.port, info.enable_ssl, service_timeout);
}

Result<core::PlistValue> sessionless_get_value(
    std::uint32_t device_id, std::optional<std::string_view> domain, std::chrono::milliseconds timeout)
{
    DeviceStream stream = QZ_TRY(lockdown_connect(plain_lockdown_profile, device_id, std::nullopt, timeout));
    core::PlistDict request;
    request.set("Request", "GetValue");
    request.set("Label", lockdown_label);
    if (domain) request.set("Domain", *domain);
    // An `Error` in the reply is not looked at here, so a refusal by the device still counts as a
    // successful exchange.
    return lockdown_exchange(stream, request, plain_lockdown_profile);
}

Result<LockdownValueMap> lockdown_get_value(std::uint32_t device_id, std::optional<std::string_view> domain)
{
    core::PlistValue reply
        = QZ_TRY(sessionless_get_value(device_id, domain, core::wait_limit(lockdown_get_value_timeout)));
    return lockdown_values_to_text(reply);
}

LockdownValueMap lockdown_values_to_text(const core::PlistValue& reply)
{
    LockdownValueMap values;
    const core::PlistDict* dict = reply.as_dict();
    if (!dict) return values;
    const core::PlistValue* inner = dict->find("Value");
    // A `Value` that is not a dictionary is treated like a missing one: a reply of Value = "abc"
    // gives the map "Value" to "abc", and one with just an `Error` text gives an "Error" entry.
    // Callers that care must look for that key.
    const core::PlistDict* source = inner && inner->as_dict() ? inner->as_dict() : dict;
    // An entry without a text form gets no key at all, so a lookup finds nothing rather than an
    // empty text.
    for (const auto& entry : source->entries())
        if (auto text = value_text(entry.value)) values[entry.key] = std::move(*text);
    return values;
}

} // namespace quarnel::device::transport
