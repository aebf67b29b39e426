#include "device/info/diagnostics_relay.h"

#include "device/transport/plist_framing.h"

namespace quarnel::device::info {

Result<transport::PlistValue> DiagnosticsRelay::request(const transport::PlistDict& request)
{
    QZ_TRY_VOID(transport::lockdown_send(m_stream, request));
    return transport::lockdown_receive(m_stream);
}

const transport::PlistDict* DiagnosticsRelay::reply_dictionary(
    const transport::PlistValue& reply, std::string_view key)
{
    const transport::PlistDict* dict = reply.as_dict();
    if (!dict) return nullptr;
    if (const transport::PlistValue* diagnostics = dict->find("Diagnostics");
        diagnostics && diagnostics->as_dict())
        dict = diagnostics->as_dict();
    const transport::PlistValue* value = dict->find(key);
    return value ? value->as_dict() : nullptr;
}

transport::PlistDict DiagnosticsRelay::io_registry_request(
    std::optional<std::string_view> plane, std::string_view entry_name)
{
    transport::PlistDict request;
    request.set("Request", "IORegistry");
    if (plane) request.set("CurrentPlane", *plane);
    request.set("EntryName", entry_name);
    return request;
}

} // namespace quarnel::device::info
