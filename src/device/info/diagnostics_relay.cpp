#include "device/info/diagnostics_relay.h"

#include "device/transport/plist_framing.h"

namespace quarnel::device_services {

Result<PlistValue> DiagnosticsRelay::request(const PlistDict& request) {
    QZ_TRY_VOID(lockdown_send(m_stream, request));
    return lockdown_receive(m_stream);
}

const PlistDict* DiagnosticsRelay::reply_dictionary(const PlistValue& reply, std::string_view key) {
    const PlistDict* dict = reply.as_dict();
    if (!dict) return nullptr;
    if (const PlistValue* diagnostics = dict->find("Diagnostics"); diagnostics && diagnostics->as_dict())
        dict = diagnostics->as_dict();
    const PlistValue* value = dict->find(key);
    return value ? value->as_dict() : nullptr;
}

PlistDict DiagnosticsRelay::io_registry_request(std::optional<std::string_view> plane, std::string_view entry_name) {
    PlistDict request;
    request.set("Request", "IORegistry");
    if (plane) request.set("CurrentPlane", *plane);
    request.set("EntryName", entry_name);
    return request;
}

} // namespace quarnel::device_services
