/*
 * Talks to usbmuxd in single exchanges: open a socket, send one tagged request, read one reply.
 * The pair-record check closes its socket afterwards, while a successful connect hands the same
 * socket on, since it then carries the device's own bytes. The tag counter is the only state the
 * calls share.
 */
#include "device/transport/plain_usbmux_client.h"
#include "core/wait_limits.h"

#include <atomic>
#include <system_error>

namespace quarnel::device::transport {

namespace {

constinit std::atomic<std::uint32_t> s_next_plain_tag { 1 };

} // namespace

std::uint32_t next_plain_usbmux_tag()
{
    // Returns the value before the increment, so concurrent callers get different tags until the
    // counter wraps. Relaxed order is enough because no other data is published through it.
    return s_next_plain_tag.fetch_add(1, std::memory_order_relaxed);
}

Result<void> plain_usbmux_send(UnixSocket& socket, std::uint32_t tag, const core::PlistDict& request)
{
    return send_usbmux_message(socket, tag, request, plain_usbmux_texts);
}

Result<UsbmuxReply> plain_usbmux_receive(UnixSocket& socket)
{
    return receive_usbmux_message(socket, plain_usbmux_texts);
}

Result<UnixSocket> plain_usbmux_open()
{
    UnixSocket socket = QZ_TRY(UnixSocket::connect(usbmuxd_socket_path()));
    socket.set_timeout(core::wait_limit(plain_usbmux_timeout));
    return socket;
}

Result<PairRecordAnswer> ask_pair_record(std::string_view udid)
{
    std::error_code error;
    (void)std::filesystem::status(usbmuxd_socket_path(), error);
    // An unreachable socket path ends the check here, before a connection is tried.
    if (error) return fail(os_error_text(error));
    UnixSocket socket = QZ_TRY(plain_usbmux_open());
    core::PlistDict request = usbmux_request("ReadPairRecord");
    request.set("PairRecordID", udid);
    QZ_TRY_VOID(plain_usbmux_send(socket, next_plain_usbmux_tag(), request));
    UsbmuxReply reply = QZ_TRY(plain_usbmux_receive(socket));
    const core::PlistDict* dict = reply.value.as_dict();
    // Looked at before `Number`, so a reply holding the record counts as Held whatever else it
    // contains.
    if (dict && dict->contains("PairRecordData")) return PairRecordAnswer::Held;
    const core::PlistValue* type = dict ? dict->find("MessageType") : nullptr;
    const core::PlistValue* number = dict ? dict->find("Number") : nullptr;
    // All three conditions must hold; a "Result" with `Number` 0 but no record is therefore no
    // refusal and falls through to the failure below.
    bool refused = type && type->as_string() && *type->as_string() == "Result" && number
        && number->as_integer() && number->as_integer()->bits != 0;
    if (refused) return PairRecordAnswer::NotHeld;
    return fail("usbmuxd gave no clear answer about the pair record");
}

bool has_pair_record(std::string_view udid)
{
    auto answer = ask_pair_record(udid);
    return answer && *answer == PairRecordAnswer::Held;
}

Result<UnixSocket> plain_usbmux_connect(std::uint32_t device_id)
{
    UnixSocket socket = QZ_TRY(plain_usbmux_open());
    core::PlistDict request = usbmux_request("Connect");
    request.set("DeviceID", device_id);
    // usbmuxd expects the port in network byte order: 62078 is 0xF27E and goes out as 0x7EF2,
    // which is 32498.
    request.set("PortNumber", swap_port_bytes(lockdown_port));
    QZ_TRY_VOID(plain_usbmux_send(socket, next_plain_usbmux_tag(), request));
    UsbmuxReply reply = QZ_TRY(plain_usbmux_receive(socket));
    const core::PlistDict* dict = reply.value.as_dict();
    const core::PlistValue* number = dict ? dict->find("Number") : nullptr;
    const core::PlistInteger* value = number ? number->as_integer() : nullptr;
    // A missing or non-integer `Number` is treated like a refusal, so the socket is handed on only
    // after an explicit 0.
    if (!value || value->negative || value->bits != 0) return fail("Failed to connect via usbmuxd");
    return socket;
}

} // namespace quarnel::device::transport
