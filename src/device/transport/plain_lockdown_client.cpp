/*
 * Reads lockdown values without a session: a usbmuxd connection to the device becomes a plain
 * stream, one request goes out, one reply comes back, and the reply is flattened to text. The
 * socket lives inside the stream, local to the call, so no connection is shared or reused between
 * reads.
 */
#include "device/transport/plain_lockdown_client.h"
#include "core/wait_limits.h"

#include "device/transport/lockdown_protocol.h"
#include "device/transport/plain_usbmux_client.h"
#include "device/transport/plist_framing.h"

namespace quarnel::device::transport {

namespace {

// Empty means the value has no text form here, as for a nested dictionary or array, and the caller
// then drops the key.
std::optional<std::string> value_text(const core::PlistValue& value)
{
    if (const auto* text = value.as_string()) return *text;
    if (const auto* integer = value.as_integer()) return integer->to_text();
    if (const auto* flag = value.as_bool()) return std::string(*flag ? "true" : "false");
    if (const auto* real = value.as_real()) return core::real_to_text(*real);
    return std::nullopt;
}

} // namespace

Result<void> plain_lockdown_send(DeviceStream& stream, const core::PlistDict& request)
{
    return send_plist_message(stream, request, plain_lockdown_framing);
}

Result<core::PlistValue> plain_lockdown_receive(DeviceStream& stream)
{
    return receive_plist_message(stream, plain_lockdown_framing);
}

Result<core::PlistValue> plain_lockdown_get_value(
    std::uint32_t device_id, std::optional<std::string_view> domain, std::chrono::milliseconds timeout)
{
    UnixSocket socket = QZ_TRY(plain_usbmux_connect(device_id));
    // Replaces the time-out the usbmuxd exchange ran under, and has to happen before the socket is
    // moved into the stream.
    socket.set_timeout(timeout);
    DeviceStream stream = DeviceStream::plain(std::move(socket));
    core::PlistDict request;
    request.set("Request", "GetValue");
    request.set("Label", lockdown_label);
    if (domain) request.set("Domain", *domain);
    QZ_TRY_VOID(plain_lockdown_send(stream, request));
    return plain_lockdown_receive(stream);
}

Result<LockdownValueMap> lockdown_get_value(std::uint32_t device_id, std::optional<std::string_view> domain)
{
    core::PlistValue reply
        = QZ_TRY(plain_lockdown_get_value(device_id, domain, core::wait_limit(lockdown_get_value_timeout)));
    return lockdown_values_to_text(reply);
}

LockdownValueMap lockdown_values_to_text(const core::PlistValue& reply)
{
    LockdownValueMap values;
    const core::PlistDict* dict = reply.as_dict();
    if (!dict) return values;
    const core::PlistValue* inner = dict->find("Value");
    // {"Value": {"A": 80}} gives A = "80". Without a dictionary under `Value` the reply itself is
    // the source, so {"Error": "X"} gives an entry Error = "X" rather than a failure; callers must
    // expect such keys.
    const core::PlistDict* source = inner && inner->as_dict() ? inner->as_dict() : dict;
    for (const auto& entry : source->entries())
        if (auto text = value_text(entry.value)) values[entry.key] = std::move(*text);
    return values;
}

} // namespace quarnel::device::transport
