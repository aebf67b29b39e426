/*
 * Speaks AFC, the file protocol of Apple devices, over one service connection: reads files, lists
 * directories and fetches file information. Each operation normalizes the path, sends a request
 * packet and reads one reply through afc_transact. The reply's operation then tells data from a
 * status. The functions ending in "_of" keep a refusal by the device apart from a failed exchange,
 * and their plain counterparts turn that refusal into an error. Replies are matched to requests by
 * order alone, so a client must finish one exchange before it starts the next.
 */
#include "device/afc/afc_client.h"
#include "core/wait_limits.h"

#include "device/transport/lockdown_client.h"

#include <fmt/format.h>

namespace quarnel::device::afc {

namespace {

// A status reply's code: its first word; a reply that carries nothing at
// all is success; a few stray bytes are no code, and so a failure.
std::optional<std::uint64_t> status_code(const AfcPacket& reply)
{
    if (reply.parameters.empty() && reply.payload.empty()) return 0;
    return reply.first_word();
}

void close_file(AfcClient& client, std::uint64_t handle)
{
    // A failed close leaves nothing to mend: the device drops the handle with
    // the connection.
    (void)afc_transact(client, AfcOperation::FileClose, afc_handle_parameters(handle));
}

} // namespace

Result<void> afc_send_packet(AfcClient& client, AfcOperation operation, std::span<const std::byte> parameters,
    std::span<const std::byte> data)
{
    AfcHeader header;
    // header_length covers the fixed header and the parameters, entire_length the payload too.
    // With 16 bytes of parameters and 100 of data they are afc_header_size + 16 and
    // afc_header_size + 116.
    header.header_length = afc_header_size + parameters.size();
    header.entire_length = header.header_length + data.size();
    header.packet_number = client.take_packet_number();
    header.operation = static_cast<std::uint64_t>(operation);
    auto header_bytes = encode_afc_header(header);
    // Header and parameters go out in one write; the data follows in its own, so a large payload
    // is not copied.
    std::vector<std::byte> section(header_bytes.begin(), header_bytes.end());
    section.insert(section.end(), parameters.begin(), parameters.end());
    if (auto written = client.stream().write_all(section); !written)
        return fail(written.error().prefixed("AFC header write: "));
    if (!data.empty()) {
        if (auto written = client.stream().write_all(data); !written)
            return fail(written.error().prefixed("AFC payload write: "));
    }
    return {};
}

Result<AfcPacket> afc_receive_packet(AfcClient& client)
{
    std::array<std::byte, afc_header_size> header_bytes {};
    if (auto read = client.stream().read_exact(header_bytes); !read)
        return fail(read.error().prefixed("AFC header read: "));
    AfcHeader header = QZ_TRY(decode_afc_header(header_bytes));
    AfcPacket packet;
    packet.operation = header.operation;
    packet.packet_number = header.packet_number;
    // Both lengths count from the start of the packet, so the fixed header is taken off here and
    // the whole header section from the payload below. The subtractions are unsigned and need the
    // lengths in ascending order.
    packet.parameters.resize(header.header_length - afc_header_size);
    if (auto read = client.stream().read_exact(packet.parameters); !read)
        return fail(read.error().prefixed("AFC extra header read: "));
    // Grown as the bytes arrive: a device that announces a large payload and
    // sends little of it costs only what it sent.
    if (auto read = client.stream().read_growing(packet.payload, header.entire_length - header.header_length);
        !read)
        return fail(read.error().prefixed("AFC payload read: "));
    return packet;
}

Result<AfcPacket> afc_transact(
    AfcClient& client, AfcOperation operation, std::span<const std::byte> parameters)
{
    QZ_TRY_VOID(afc_send_packet(client, operation, parameters));
    return afc_receive_packet(client);
}

// Opens the file, hands each chunk to the sink in order and returns the number of bytes delivered.
// The sink may already have received data when an error comes back, so a caller must treat its
// output as incomplete then.
Result<std::uint64_t> afc_read_file_to(AfcClient& client, std::string_view path, const AfcSink& sink)
{
    std::string device_path = QZ_TRY(normalize_afc_path(path));
    AfcPacket opened = QZ_TRY(
        afc_transact(client, AfcOperation::FileOpen, afc_open_parameters(afc_mode_read_only, device_path)));
    // The handle is the reply's first word. A refusal arrives as another operation, whose first
    // word would be an error code and must not be used as a handle.
    std::optional<std::uint64_t> handle = opened.first_word();
    if (!opened.is(AfcOperation::FileOpenResult) || !handle)
        return fail(fmt::format("AFC open file failed for {}", path));

    std::uint64_t total = 0;
    for (;;) {
        AfcPacket chunk = QZ_TRY(
            afc_transact(client, AfcOperation::FileRead, afc_read_parameters(*handle, afc_read_chunk)));
        if (chunk.is(AfcOperation::Status)) {
            // Devices end a file with an empty data reply; a status of 0 says
            // the same, any other status is a failed read, never a short file.
            if (std::optional<std::uint64_t> code = status_code(chunk); code != 0u) {
                // An optional without a value compares unequal to 0, so a status too short to hold
                // a code lands here too and is reported as "unreadable".
                close_file(client, *handle);
                return fail(fmt::format("AFC read failed for {}: status {}", path,
                    code ? std::to_string(*code) : std::string("unreadable")));
            }
            break;
        }
        // The usual end of the file. An empty file gets here on its first read and returns 0.
        if (chunk.payload.empty()) break;
        // A short chunk is not the end: devices may answer with less than asked.
        if (auto accepted = sink(chunk.payload); !accepted) {
            // The sink's refusal ends the read: the handle is given back first, then the sink's
            // own error goes to the caller unchanged.
            close_file(client, *handle);
            return std::unexpected(std::move(accepted).error());
        }
        total += chunk.payload.size();
    }
    close_file(client, *handle);
    return total;
}

Result<std::vector<std::byte>> afc_read_file(AfcClient& client, std::string_view path)
{
    std::vector<std::byte> bytes;
    // The chunk is a view of a packet that lives for one round of the read loop, so its bytes are
    // copied. After a failure the caller gets the error and no partial content.
    QZ_TRY(afc_read_file_to(client, path, [&](std::span<const std::byte> chunk) -> Result<void> {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return {};
    }));
    return bytes;
}

// Two layers of failure: the Result fails on a bad path or a broken exchange, while an empty
// optional means that the device answered with an error status.
Result<std::optional<std::vector<std::string>>> afc_list_directory_of(
    AfcClient& client, std::string_view path)
{
    using Names = std::vector<std::string>;
    std::string device_path = QZ_TRY(normalize_afc_path(path));
    AfcPacket reply
        = QZ_TRY(afc_transact(client, AfcOperation::ReadDirectory, afc_path_parameters(device_path)));
    if (reply.is(AfcOperation::Status)) {
        // Status 0 is success with nothing to list, so it gives an empty list and not a missing
        // one.
        if (status_code(reply) != 0u) return std::optional<Names>();
        return std::optional(Names());
    }
    return std::optional(split_afc_names(reply.payload));
}

Result<std::vector<std::string>> afc_list_directory(AfcClient& client, std::string_view path)
{
    auto names = QZ_TRY(afc_list_directory_of(client, path));
    if (!names) return fail(fmt::format("AFC list_directory error on {}", path));
    return std::move(*names);
}

Result<std::optional<AfcFileInfo>> afc_file_info_of(AfcClient& client, std::string_view path)
{
    std::string device_path = QZ_TRY(normalize_afc_path(path));
    AfcPacket reply
        = QZ_TRY(afc_transact(client, AfcOperation::GetFileInfo, afc_path_parameters(device_path)));
    // Unlike in a listing, status 0 counts as no answer here too, as a status brings no name and
    // value pairs.
    if (reply.is(AfcOperation::Status)) return std::optional<AfcFileInfo>();
    return std::optional(split_afc_pairs(reply.payload));
}

Result<AfcFileInfo> afc_get_file_info(AfcClient& client, std::string_view path)
{
    auto info = QZ_TRY(afc_file_info_of(client, path));
    if (!info) return fail(fmt::format("AFC get_file_info error on {}", path));
    return std::move(*info);
}

Result<AfcClient> open_service_connection(
    std::uint32_t device_id, std::string_view udid, std::string_view service)
{
    // Both timeouts are scaled at the moment of the call, so a scale set later does not affect a
    // connection already being opened.
    transport::DeviceStream stream = QZ_TRY(transport::open_service_stream(device_id, udid, service,
        core::wait_limit(transport::lockdown_session_timeout),
        core::wait_limit(AfcClient::connection_timeout)));
    return AfcClient(std::move(stream));
}

} // namespace quarnel::device::afc
