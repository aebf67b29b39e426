// The AFC client: reading files, listing folders and reading attributes on
// the device's file conduit ("com.apple.afc") and the crash-report copy
// service ("com.apple.crashreportcopymobile"), which speak the same protocol.
//
// Requests carry their parameters in the packet's header section, as devices
// expect (afc_protocol.h). Each request is answered by one reply; a status
// reply with a non-zero code is an error. Paths are normalised with
// normalize_afc_path before they are sent. The client never writes to the
// device. A client serves one request at a time and belongs to one thread;
// code that reads in parallel opens one client per thread. Calls block within
// the service stream's timeout.
#pragma once

#include "core/result.h"
#include "device/afc/afc_protocol.h"
#include "device/transport/device_stream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::device::afc {

class AfcClient {
public:
    static constexpr std::string_view service_name = "com.apple.afc";
    static constexpr std::string_view crash_report_service_name = "com.apple.crashreportcopymobile";
    // The time-out of each read and write of a service connection it opens.
    static constexpr std::chrono::seconds connection_timeout { 10 };

    // A client over a started service's stream; the first packet is number 1.
    explicit AfcClient(transport::DeviceStream stream)
        : m_stream(std::move(stream))
    {
    }

    transport::DeviceStream& stream() { return m_stream; }
    std::uint64_t next_packet_number() const { return m_next_packet_number; }
    // Takes the number for a packet being built; a failed send still uses it up.
    std::uint64_t take_packet_number() { return m_next_packet_number++; }

private:
    transport::DeviceStream m_stream;
    std::uint64_t m_next_packet_number = 1;
};

// Receives file bytes as they arrive, in order; a failure stops the read.
using AfcSink = std::function<Result<void>(std::span<const std::byte>)>;

// Writes one request: the 40-byte header, then the parameters, then the
// data. Failures: "AFC header write: {}", "AFC payload write: {}".
Result<void> afc_send_packet(AfcClient& client, AfcOperation operation, std::span<const std::byte> parameters,
    std::span<const std::byte> data = {});

// Reads one reply. Failures: "AFC header read: {}", the header texts of
// decode_afc_header, "AFC extra header read: {}", "AFC payload read: {}".
Result<AfcPacket> afc_receive_packet(AfcClient& client);

// One request and its reply: the funnel the operations below use.
Result<AfcPacket> afc_transact(
    AfcClient& client, AfcOperation operation, std::span<const std::byte> parameters);

// Streams the file at `path` to `sink` in chunks of up to 64 KiB, until the
// device answers a read with no data (the end of the file), and returns the
// byte count. Failures: the path texts of normalize_afc_path, "AFC open file
// failed for {}", "AFC read failed for {}: status {}" (a non-zero status in
// the middle of a read: nothing read so far counts as the file), the sink's
// own failure, transport texts. The file handle is closed before returning,
// except after a transport failure.
Result<std::uint64_t> afc_read_file_to(AfcClient& client, std::string_view path, const AfcSink& sink);

// The whole file in memory (for small files; larger ones go to a sink).
Result<std::vector<std::byte>> afc_read_file(AfcClient& client, std::string_view path);

// The names in a folder, in the device's order, without "." and "..".
// Failure: "AFC list_directory error on {}" ({} = the path as passed in) for
// a status reply with a non-zero code, such as a missing folder.
Result<std::vector<std::string>> afc_list_directory(AfcClient& client, std::string_view path);
// The same, the device's status answer as none instead of a failure: only
// that path is affected, while a failure (the path texts of
// normalize_afc_path, transport texts) is the connection's or the caller's.
Result<std::optional<std::vector<std::string>>> afc_list_directory_of(
    AfcClient& client, std::string_view path);

// A file's attributes. Failure: "AFC get_file_info error on {}" for any
// status reply.
Result<AfcFileInfo> afc_get_file_info(AfcClient& client, std::string_view path);
// The same, any status answer as none (the device has no attributes for it).
Result<std::optional<AfcFileInfo>> afc_file_info_of(AfcClient& client, std::string_view path);

// Reads the pair record of `udid`, starts a lockdown session on `device_id`
// (4-second time-out), starts `service` and connects to it (10-second
// time-out); the session is closed before returning. The first failure's
// text is returned unchanged.
Result<AfcClient> open_service_connection(
    std::uint32_t device_id, std::string_view udid, std::string_view service);

} // namespace quarnel::device::afc
