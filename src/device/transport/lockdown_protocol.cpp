/*
 * Builds lockdown request dictionaries and turns lockdown's replies into plain structs, working
 * only on values passed in. A reader first narrows the reply to a dictionary, then takes each key
 * only when its value has the expected type, so a mistyped optional field keeps the struct's
 * default. For a service start, a textual error is settled before the port is considered.
 */
#include "device/transport/lockdown_protocol.h"

#include <fmt/format.h>

namespace quarnel::device::transport {

core::PlistDict lockdown_request(std::string_view name, const core::PlistDict& fields)
{
    core::PlistDict request;
    request.set("Request", name);
    for (const auto& entry : fields.entries())
        request.set(entry.key, entry.value);
    request.set("Label", lockdown_label);
    return request;
}

SessionStartReply read_session_start_reply(const core::PlistValue& reply)
{
    SessionStartReply result;
    const core::PlistDict* dict = reply.as_dict();
    if (!dict) return result;
    if (const core::PlistValue* error = dict->find("Error"); error && error->as_string())
        result.error = *error->as_string();
    if (const core::PlistValue* ssl = dict->find("EnableSessionSSL"); ssl && ssl->as_bool())
        result.enable_ssl = *ssl->as_bool();
    return result;
}

Result<ServiceInfo> read_service_start_reply(const core::PlistValue& reply, std::string_view service)
{
    const core::PlistDict* dict = reply.as_dict();
    if (dict) {
        if (const core::PlistValue* error = dict->find("Error"); error && error->as_string()) {
            const std::string& reason = *error->as_string();
            std::string text = fmt::format("StartService error for {}: {}", service, reason);
            // A locked device refuses its services until it is unlocked.
            if (reason == "PasswordProtected")
                return fail_as(
                    ErrorCode::DeviceLocked, std::move(text), { { "service", std::string(service) } });
            return fail_as(ErrorCode::DeviceServiceUnavailable, std::move(text),
                { { "service", std::string(service) }, { "reason", reason } });
        }
    }
    // Reached also when `Error` exists but is not text, so such a reply still succeeds if it
    // carries a port. A negative or non-integer `Port` is meant to end up empty here, like an
    // absent one.
    const core::PlistValue* port = dict ? dict->find("Port") : nullptr;
    std::optional<std::uint64_t> port_value
        = port && port->as_integer() ? port->as_integer()->as_unsigned() : std::nullopt;
    if (!port_value) return fail(fmt::format("No port returned for service {}", service));
    ServiceInfo info;
    info.service = std::string(service);
    // 127614 (0x1F27E) becomes 62078 (0xF27E).
    info.port = static_cast<std::uint16_t>(*port_value & 0xFFFF);
    // `dict` needs no second null check: a port value can only have come from a dictionary.
    if (const core::PlistValue* ssl = dict->find("EnableServiceSSL"); ssl && ssl->as_bool())
        info.enable_ssl = *ssl->as_bool();
    return info;
}

} // namespace quarnel::device::transport
