/*
 * Talks to usbmuxd in packets of a fixed header followed by a property list. Requests go out
 * through usbmux_send and replies come back through usbmux_receive, on a socket from usbmux_open;
 * the profile passed along supplies the time-out, the failure texts and the tag counter. Lookups
 * use a socket for one exchange and drop it, while usbmux_connect hands its socket to the caller
 * once the daemon has accepted the connection. The tag counters are the state that calls share.
 */
#include "device/transport/usbmux_client.h"
#include "core/wait_limits.h"
#include "platform/files/paths.h"
#include "platform/paths.h"
#include "platform/sys_error.h"

#include <cstdlib>
#include <fmt/format.h>
#include <system_error>
#include <thread>

namespace quarnel::device::transport {

// Constant initialisation makes both counters ready before any dynamic initialiser runs, so even
// start-up code may send a packet.
constinit UsbmuxTagCounter full_usbmux_tags { 100 };
constinit UsbmuxTagCounter plain_usbmux_tags { 1 };

namespace {

// One request, one reply, on a socket of its own.
Result<UsbmuxReply> exchange(const UsbmuxProfile& profile, const core::PlistDict& request,
    const std::optional<std::filesystem::path>& path)
{
    // The local socket owns its descriptor, so every way out of this function closes it.
    UnixSocket socket = QZ_TRY(usbmux_open(profile, path));
    QZ_TRY_VOID(usbmux_send(socket, request, profile));
    return usbmux_receive(socket, profile);
}

// Makes one try on a fresh socket. Any failure drops that socket, so a later try never meets a
// half-finished exchange.
Result<UnixSocket> connect_attempt(const UsbmuxProfile& profile, std::uint32_t device_id, std::uint16_t port,
    const std::optional<std::filesystem::path>& path, std::chrono::milliseconds timeout)
{
    // usbmux_open set the exchange time-out; the full profile's Connect waits
    // as long as the connection's own reads will.
    UnixSocket socket = QZ_TRY(usbmux_open(profile, path));
    if (!profile.connect_within_exchange_timeout) socket.set_timeout(timeout);
    core::PlistDict request = usbmux_request("Connect");
    request.set("DeviceID", device_id);
    // usbmuxd expects the port in network byte order: 62078 (0xF27E) is sent as 0x7EF2, which is
    // 32498.
    request.set("PortNumber", swap_port_bytes(port));
    QZ_TRY_VOID(usbmux_send(socket, request, profile));
    UsbmuxReply reply = QZ_TRY(usbmux_receive(socket, profile));
    auto number = connect_reply_number(reply.value);
    if (!number) return fail("Failed to connect via usbmuxd");
    // The plain profile's text has no placeholder; fmt ignores the surplus argument, so one call
    // serves both profiles.
    if (*number != 0) return fail(fmt::format(fmt::runtime(profile.rejected), *number));
    // From here the socket carries the port's own bytes. A profile that kept the exchange time-out
    // for Connect switches to the caller's time-out now.
    socket.set_timeout(timeout);
    return socket;
}

} // namespace

std::filesystem::path usbmuxd_socket_path()
{
    auto value = platform::env_value("USBMUXD_SOCKET_ADDRESS");
    constexpr std::string_view unix_prefix = "UNIX:";
    if (value) {
        std::string_view text(*value);
        // A bare "UNIX:" with no path behind it falls through to the default instead of giving an
        // empty path.
        if (text.starts_with(unix_prefix) && text.size() > unix_prefix.size())
            return std::filesystem::path(std::string(text.substr(unix_prefix.size())));
    }
    return std::filesystem::path(std::string(default_usbmuxd_socket));
}

Result<UnixSocket> usbmux_open(const UsbmuxProfile& profile, const std::optional<std::filesystem::path>& path)
{
    std::filesystem::path target = path ? *path : usbmuxd_socket_path();
    auto socket = UnixSocket::connect(target);
    if (!socket)
        return fail(fmt::format(fmt::runtime(profile.unreachable), target.string(), socket.error().text()));
    socket->set_timeout(core::wait_limit(profile.exchange_timeout));
    return std::move(*socket);
}

// Header and payload are written separately, each with a fresh deadline, so a send may take up to
// twice the socket's timeout. After a failure the daemon may hold part of a packet, and the socket
// should be dropped.
Result<void> usbmux_send(UnixSocket& socket, const core::PlistDict& request, const UsbmuxProfile& profile)
{
    const UsbmuxTexts& texts = profile.texts;
    auto xml = core::encode_plist_xml(core::PlistValue(request));
    if (!xml) return fail(fmt::format(fmt::runtime(texts.serialize), xml.error().text()));
    // The length field is 32 bits; a request never comes near it.
    UsbmuxHeader header;
    // The length counts the header too: 400 bytes of XML with the 16-byte header are announced as
    // 416.
    header.length = static_cast<std::uint32_t>(xml->size() + usbmux_header_size);
    // Taken after encoding has succeeded, so a request that cannot be serialised uses up no tag.
    header.tag = profile.tags->next();
    auto header_bytes = encode_usbmux_header(header);
    if (auto written = socket.write_all(header_bytes, socket.next_deadline()); !written)
        return fail(fmt::format(fmt::runtime(texts.header_write), written.error().text()));
    if (auto written = socket.write_all(core::as_bytes_of(*xml), socket.next_deadline()); !written)
        return fail(fmt::format(fmt::runtime(texts.payload_write), written.error().text()));
    return {};
}

// A read failure as the exchange with usbmuxd tells it: a time-out is the
// daemon's silence, not the device's.
std::string usbmux_read_detail(const CommandError& error)
{
    // Both the code and the "seconds" parameter, as timed_out sets them, are needed to recognise a
    // time-out. Other failures, such as an early end of stream, keep their own text.
    if (!error.is(ErrorCode::DeviceUnreachable) || error.param("seconds").empty()) return error.text();
    return fmt::format("usbmuxd stopped answering: no answer in {} s", error.param("seconds"));
}

Result<UsbmuxReply> usbmux_receive(UnixSocket& socket, const UsbmuxProfile& profile)
{
    const UsbmuxTexts& texts = profile.texts;
    std::array<std::byte, usbmux_header_size> header_bytes {};
    if (auto read = socket.read_exact(header_bytes, socket.next_deadline()); !read)
        return fail(fmt::format(fmt::runtime(texts.header_read), usbmux_read_detail(read.error())));
    UsbmuxHeader header = decode_usbmux_header(header_bytes);
    // This check must come before the subtraction below: a length under the header size would wrap
    // round to a huge unsigned payload size. An announced 416 leaves 400 bytes to read.
    std::uint32_t length = QZ_TRY(check_usbmux_length(header.length, texts));
    std::vector<std::byte> payload(length - usbmux_header_size);
    if (auto read = socket.read_exact(payload, socket.next_deadline()); !read)
        return fail(fmt::format(fmt::runtime(texts.payload_read), usbmux_read_detail(read.error())));
    auto value = core::decode_plist(payload);
    if (!value) return fail(fmt::format(fmt::runtime(texts.parse), value.error().text()));
    return UsbmuxReply { header.tag, std::move(*value) };
}

Result<std::vector<UsbmuxDevice>> usbmux_list_devices()
{
    UsbmuxReply reply = QZ_TRY(exchange(full_usbmux_profile, usbmux_request("ListDevices"), std::nullopt));
    return parse_device_list(reply.value);
}

Result<std::uint32_t> find_device_id(std::string_view udid)
{
    std::vector<UsbmuxDevice> devices = QZ_TRY(usbmux_list_devices());
    return choose_device_id(devices, udid);
}

Result<PairRecord> read_pair_record(
    std::string_view udid, const std::optional<std::filesystem::path>& socket_path)
{
    core::PlistDict request = usbmux_request("ReadPairRecord");
    request.set("PairRecordID", udid);
    UsbmuxReply reply = QZ_TRY(exchange(full_usbmux_profile, request, socket_path));
    return parse_pair_record_reply(reply.value, udid);
}

Result<PairRecordAnswer> ask_pair_record(std::string_view udid)
{
    // Looks for the socket file first, so a missing one is reported with the plain OS error and no
    // connection is tried.
    if (auto socket = platform::file_status(usbmuxd_socket_path()); !socket)
        return platform::fail_os(socket.error());
    core::PlistDict request = usbmux_request("ReadPairRecord");
    request.set("PairRecordID", udid);
    UsbmuxReply reply = QZ_TRY(exchange(plain_usbmux_profile, request, std::nullopt));
    const core::PlistDict* dict = reply.value.as_dict();
    if (dict && dict->contains("PairRecordData")) return PairRecordAnswer::Held;
    const core::PlistValue* type = dict ? dict->find("MessageType") : nullptr;
    const core::PlistValue* number = dict ? dict->find("Number") : nullptr;
    // The tests run left to right, each guarding the pointer that the next one uses. A "Result"
    // with Number 0 is not a refusal; it ends in the failure below.
    bool refused = type && type->as_string() && *type->as_string() == "Result" && number
        && number->as_integer() && number->as_integer()->bits != 0;
    if (refused) return PairRecordAnswer::NotHeld;
    return fail("usbmuxd gave no clear answer about the pair record");
}

bool has_pair_record(std::string_view udid)
{
    // A failed exchange and a clear refusal both give false here. Code that must tell them apart
    // needs ask_pair_record.
    auto answer = ask_pair_record(udid);
    return answer && *answer == PairRecordAnswer::Held;
}

Result<UnixSocket> usbmux_connect(std::uint32_t device_id, std::uint16_t port,
    const std::optional<std::filesystem::path>& socket_path, std::chrono::milliseconds timeout,
    const UsbmuxProfile& profile)
{
    std::optional<CommandError> last_error;
    // Every kind of failure is retried, an unreachable daemon included. With 5 attempts and 150 ms
    // between them, the pauses add up to at most 600 ms on top of the exchanges themselves.
    for (int attempt = 0; attempt < profile.connect_attempts; ++attempt) {
        // usbmuxd refuses a connection briefly while a device settles; a short
        // pause before trying again rides that out. sleep_for resumes after signals.
        if (attempt > 0) std::this_thread::sleep_for(profile.connect_pause);
        auto socket = connect_attempt(profile, device_id, port, socket_path, timeout);
        if (socket) return std::move(*socket);
        last_error = std::move(socket).error();
    }
    // Reached only after every attempt has failed. The dereference relies on connect_attempts
    // being at least 1, so a new profile must keep to that.
    return fail(std::move(*last_error));
}

} // namespace quarnel::device::transport
