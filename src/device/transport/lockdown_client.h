// Lockdown sessions and service connections.
//
// A session is a connection to the device's lockdown port (62078) through
// usbmuxd on which the Mac has proven its pairing ("StartSession" with the
// pair record's HostID and SystemBUID) and which is upgraded to TLS when the
// device asks for it. On it the caller reads values (`get_value`) and starts
// services (`start_service`); `connect_service` then opens the service's own
// connection, plain or TLS with the same pair record. Every lockdown exchange
// goes through one funnel, `request`. No session stop request is sent:
// dropping the session closes its connection.
//
// All calls block, each read and write within the session's timeout; a
// session belongs to one thread at a time. Failure texts are plain
// (usbmuxd's, the framing's, the TLS client's, and those named below).
#pragma once

#include "core/plist.h"
#include "core/result.h"
#include "device/transport/device_stream.h"
#include "device/transport/lockdown_protocol.h"
#include "device/transport/usbmux_client.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quarnel::device::transport {

// The session time-out every caller uses.
inline constexpr std::chrono::seconds lockdown_session_timeout { 4 };

class LockdownSession {
public:
    // Connects to lockdown on `device_id` (usbmux_connect with its retries),
    // sends "QueryType" (its answer is not used), then "StartSession" with the
    // pair record's identifiers. An `Error` in the answer fails with
    // "Lockdown StartSession error: {}"; `EnableSessionSSL` true upgrades the
    // connection with tls_connect. `timeout` bounds each read and write.
    static Result<LockdownSession> start(std::uint32_t device_id, PairRecord pair_record,
        std::optional<std::filesystem::path> socket_path, std::chrono::milliseconds timeout);

    LockdownSession(LockdownSession&&) noexcept = default;
    LockdownSession& operator=(LockdownSession&&) noexcept = default;

    // The one funnel: sends `Request` = name, the fields in order and
    // `Label`, and returns the reply as it came (its `Error` is the caller's
    // to read: each request has its own text for it).
    Result<core::PlistValue> request(std::string_view name, const core::PlistDict& fields = {});

    // "GetValue" inside the session, where a paired host sees what an
    // unpaired one does not (identity and telephony values). Without a key
    // the whole domain comes back as a dictionary. Failures: "Lockdown
    // GetValue error: {}" (the `Error` text), "Lockdown GetValue reply has
    // no Value".
    Result<core::PlistValue> get_value(
        std::optional<std::string_view> domain, std::optional<std::string_view> key);

    // "StartService" for `service` (see read_service_start_reply for texts).
    Result<ServiceInfo> start_service(std::string_view service);

    // Opens the service's own connection through usbmuxd to `port` on this
    // session's device, with TLS (and this session's pair record) when `tls`;
    // `timeout` bounds each of its reads and writes. The stream lives
    // independently of the session.
    Result<DeviceStream> connect_service(
        std::uint16_t port, bool tls, std::chrono::milliseconds timeout) const;

    std::uint32_t device_id() const { return m_device_id; }
    const PairRecord& pair_record() const { return m_pair_record; }
    const std::optional<std::filesystem::path>& socket_path() const { return m_socket_path; }
    bool is_tls() const { return m_stream.is_tls(); }

private:
    LockdownSession(
        PairRecord record, std::optional<std::filesystem::path> path, DeviceStream stream, std::uint32_t id)
        : m_pair_record(std::move(record))
        , m_socket_path(std::move(path))
        , m_stream(std::move(stream))
        , m_device_id(id)
    {
    }

    PairRecord m_pair_record;
    std::optional<std::filesystem::path> m_socket_path;
    DeviceStream m_stream;
    std::uint32_t m_device_id = 0;
};

// The operations under the names the rest of the system knows them by.
Result<LockdownSession> start_lockdown_session(std::uint32_t device_id, PairRecord pair_record,
    std::optional<std::filesystem::path> socket_path, std::chrono::milliseconds timeout);
Result<ServiceInfo> start_service(LockdownSession& session, std::string_view service);
Result<DeviceStream> connect_service(
    const LockdownSession& session, std::uint16_t port, bool tls, std::chrono::milliseconds timeout);

// Reads the pair record of `udid`, starts a session on `device_id`
// (`session_timeout`), starts `service` and connects to it
// (`service_timeout`). The session is closed before returning, whether the
// steps succeed or fail; the first failure's text is returned unchanged. A
// UDID without a pair record fails before any lockdown connection is made.
Result<DeviceStream> open_service_stream(std::uint32_t device_id, std::string_view udid,
    std::string_view service, std::chrono::milliseconds session_timeout,
    std::chrono::milliseconds service_timeout);

} // namespace quarnel::device::transport
