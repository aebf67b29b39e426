/*
 * Exchanges one property-list request and reply at a time over the stream the object owns, and
 * offers static helpers that build a registry query and find the answer's dictionary.
 */
#include "device/info/diagnostics_relay.h"

#include "device/transport/plist_framing.h"

namespace quarnel::device::info {

Result<core::PlistValue> DiagnosticsRelay::request(const core::PlistDict& request)
{
    // A failed send returns here, so no reply is awaited for a request that did not go out.
    QZ_TRY_VOID(transport::lockdown_send(m_stream, request));
    return transport::lockdown_receive(m_stream);
}

const core::PlistDict* DiagnosticsRelay::reply_dictionary(const core::PlistValue& reply, std::string_view key)
{
    const core::PlistDict* dict = reply.as_dict();
    if (!dict) return nullptr;
    if (const core::PlistValue* diagnostics = dict->find("Diagnostics");
        diagnostics && diagnostics->as_dict())
        dict = diagnostics->as_dict();
    // A missing `key` and a value that is no dictionary both give null. The pointer leads into
    // `reply`, which must outlive its use.
    const core::PlistValue* value = dict->find(key);
    return value ? value->as_dict() : nullptr;
}

core::PlistDict DiagnosticsRelay::io_registry_request(
    std::optional<std::string_view> plane, std::string_view entry_name)
{
    core::PlistDict request;
    request.set("Request", "IORegistry");
    if (plane) request.set("CurrentPlane", *plane);
    request.set("EntryName", entry_name);
    return request;
}

} // namespace quarnel::device::info
