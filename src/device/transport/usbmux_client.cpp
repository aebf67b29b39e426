#include "device/transport/usbmux_client.h"
#include "core/wait_limits.h"

#include <atomic>
#include <cstdlib>
#include <fmt/format.h>
#include <thread>

namespace quarnel::device::transport {

namespace {

constinit std::atomic<std::uint32_t> s_next_tag { 100 };

constexpr int connect_attempts = 5;
constexpr std::chrono::milliseconds connect_pause { 150 };

std::filesystem::path effective_path(const std::optional<std::filesystem::path>& path)
{
    return path ? *path : usbmuxd_socket_path();
}

// One request, one reply, on a socket of its own.
Result<UsbmuxReply> exchange(const core::PlistDict& request, std::chrono::milliseconds timeout,
    const std::optional<std::filesystem::path>& path)
{
    UnixSocket socket = QZ_TRY(connect_usbmuxd(path));
    socket.set_timeout(timeout);
    QZ_TRY_VOID(usbmux_send(socket, next_usbmux_tag(), request));
    return usbmux_receive(socket);
}

Result<UnixSocket> connect_attempt(std::uint32_t device_id, std::uint16_t port,
    const std::optional<std::filesystem::path>& path, std::chrono::milliseconds timeout)
{
    UnixSocket socket = QZ_TRY(connect_usbmuxd(path));
    socket.set_timeout(timeout);
    core::PlistDict request = usbmux_request("Connect");
    request.set("DeviceID", device_id);
    request.set("PortNumber", swap_port_bytes(port));
    QZ_TRY_VOID(usbmux_send(socket, next_usbmux_tag(), request));
    UsbmuxReply reply = QZ_TRY(usbmux_receive(socket));
    auto number = connect_reply_number(reply.value);
    if (!number) return fail("Failed to connect via usbmuxd");
    if (*number != 0) return fail(fmt::format("Usbmuxd connect rejected with code {}", *number));
    return socket;
}

} // namespace

std::filesystem::path usbmuxd_socket_path()
{
    const char* value = std::getenv("USBMUXD_SOCKET_ADDRESS");
    constexpr std::string_view unix_prefix = "UNIX:";
    if (value) {
        std::string_view text(value);
        if (text.starts_with(unix_prefix) && text.size() > unix_prefix.size())
            return std::filesystem::path(std::string(text.substr(unix_prefix.size())));
    }
    return std::filesystem::path(std::string(default_usbmuxd_socket));
}

Result<UnixSocket> connect_usbmuxd(const std::optional<std::filesystem::path>& path)
{
    std::filesystem::path target = effective_path(path);
    auto socket = UnixSocket::connect(target);
    if (!socket)
        return fail(
            fmt::format("Cannot connect to usbmuxd at {}: {}", target.string(), socket.error().text()));
    return std::move(*socket);
}

std::uint32_t next_usbmux_tag()
{
    return s_next_tag.fetch_add(1, std::memory_order_relaxed);
}

Result<void> send_usbmux_message(
    UnixSocket& socket, std::uint32_t tag, const core::PlistDict& request, const UsbmuxTexts& texts)
{
    auto xml = core::encode_plist_xml(core::PlistValue(request));
    if (!xml) return fail(fmt::format(fmt::runtime(texts.serialize), xml.error().text()));
    // The length field is 32 bits; a request never comes near it.
    UsbmuxHeader header;
    header.length = static_cast<std::uint32_t>(xml->size() + usbmux_header_size);
    header.tag = tag;
    auto header_bytes = encode_usbmux_header(header);
    if (auto written = socket.write_all(header_bytes, socket.next_deadline()); !written)
        return fail(fmt::format(fmt::runtime(texts.header_write), written.error().text()));
    if (auto written = socket.write_all(core::as_bytes_of(*xml), socket.next_deadline()); !written)
        return fail(fmt::format(fmt::runtime(texts.payload_write), written.error().text()));
    return {};
}

Result<UsbmuxReply> receive_usbmux_message(UnixSocket& socket, const UsbmuxTexts& texts)
{
    std::array<std::byte, usbmux_header_size> header_bytes {};
    if (auto read = socket.read_exact(header_bytes, socket.next_deadline()); !read)
        return fail(fmt::format(fmt::runtime(texts.header_read), read.error().text()));
    UsbmuxHeader header = decode_usbmux_header(header_bytes);
    std::uint32_t length = QZ_TRY(check_usbmux_length(header.length, texts));
    std::vector<std::byte> payload(length - usbmux_header_size);
    if (auto read = socket.read_exact(payload, socket.next_deadline()); !read)
        return fail(fmt::format(fmt::runtime(texts.payload_read), read.error().text()));
    auto value = core::decode_plist(payload);
    if (!value) return fail(fmt::format(fmt::runtime(texts.parse), value.error().text()));
    return UsbmuxReply { header.tag, std::move(*value) };
}

Result<void> usbmux_send(UnixSocket& socket, std::uint32_t tag, const core::PlistDict& request)
{
    return send_usbmux_message(socket, tag, request, full_usbmux_texts);
}

Result<UsbmuxReply> usbmux_receive(UnixSocket& socket)
{
    return receive_usbmux_message(socket, full_usbmux_texts);
}

Result<std::vector<UsbmuxDevice>> usbmux_list_devices()
{
    UsbmuxReply reply = QZ_TRY(
        exchange(usbmux_request("ListDevices"), core::wait_limit(usbmux_exchange_timeout), std::nullopt));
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
    UsbmuxReply reply = QZ_TRY(exchange(request, core::wait_limit(usbmux_exchange_timeout), socket_path));
    return parse_pair_record_reply(reply.value, udid);
}

Result<UnixSocket> usbmux_connect(std::uint32_t device_id, std::uint16_t port,
    const std::optional<std::filesystem::path>& socket_path, std::chrono::milliseconds timeout)
{
    std::optional<CommandError> last_error;
    for (int attempt = 0; attempt < connect_attempts; ++attempt) {
        // usbmuxd refuses a connection briefly while a device settles; a short
        // pause before trying again rides that out. sleep_for resumes after signals.
        if (attempt > 0) std::this_thread::sleep_for(connect_pause);
        auto socket = connect_attempt(device_id, port, socket_path, timeout);
        if (socket) return std::move(*socket);
        last_error = std::move(socket).error();
    }
    return fail(std::move(*last_error));
}

} // namespace quarnel::device::transport
