// The lockdown client: sessions, service connections and session-less reads.
//
// Every lockdown conversation runs on a connection to the device's lockdown
// port (62078) through usbmuxd, with one message framing. Two profiles say how
// that connection is made and framed: the session profile (the full usbmuxd
// client with its retries, 20 MiB messages, texts naming each step) and the
// plain profile (the plain usbmuxd client, one attempt, 10 MiB messages, the
// underlying error's text alone). `lockdown_connect` and `lockdown_exchange`
// are the one road for both.
//
// A session is a connection (session profile) on which the Mac has proven its
// pairing ("StartSession" with the pair record's HostID and SystemBUID) and
// which is upgraded to TLS when the device asks for it. On it the caller reads
// values (`get_value`) and starts services (`start_service`);
// `connect_service` then opens the service's own connection, plain or TLS with
// the same pair record. Every session exchange goes through one funnel,
// `request`. No session stop request is sent: dropping the session closes its
// connection.
//
// The session-less reads (plain profile) get what a device tells without
// pairing (its name, model, battery charge, disk usage) and the battery domain
// the battery query falls back on. They never start a session, never use TLS;
// each opens its own connection and closes it before returning.
//
// All calls block, each read and write within the connection's timeout; a
// session belongs to one thread at a time, the session-less reads may run on
// any thread. Failure texts are plain (usbmuxd's, the framing's, the TLS
// client's, and those named below).
#pragma once

#include "core/plist.h"
#include "core/result.h"
#include "device/transport/device_stream.h"
#include "device/transport/lockdown_protocol.h"
#include "device/transport/plist_framing.h"
#include "device/transport/usbmux_client.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarnel::device::transport {

// The session time-out every caller uses.
inline constexpr std::chrono::seconds lockdown_session_timeout { 4 };
// Time-out of each read and write of `lockdown_get_value`.
inline constexpr std::chrono::milliseconds lockdown_get_value_timeout { 2500 };

// What differs between the client's two uses: how the connection to lockdown
// is made, and the length cap and failure texts of its messages.
struct LockdownProfile {
    const UsbmuxProfile* usbmux = nullptr;
    const FramingRules* framing = nullptr;
};

inline constexpr LockdownProfile session_lockdown_profile { &full_usbmux_profile, &lockdown_framing };
inline constexpr LockdownProfile plain_lockdown_profile { &plain_usbmux_profile, &plain_lockdown_framing };

// A connection to lockdown on `device_id` (usbmux_connect with the profile's
// attempts), with `timeout` for each read and write.
Result<DeviceStream> lockdown_connect(const LockdownProfile& profile, std::uint32_t device_id,
    const std::optional<std::filesystem::path>& socket_path, std::chrono::milliseconds timeout);

// Sends `message` and returns the reply as it came, in the profile's framing.
Result<core::PlistValue> lockdown_exchange(
    DeviceStream& stream, const core::PlistDict& message, const LockdownProfile& profile);

class LockdownSession {
public:
    // Connects to lockdown on `device_id` (session profile), sends
    // "QueryType" (its answer is not used), then "StartSession" with the
    // pair record's identifiers. An `Error` in the answer fails with
    // "Lockdown StartSession error: {}" (DEVICE_NOT_PAIRED for "InvalidHostID",
    // DEVICE_LOCKED for "PasswordProtected"); `EnableSessionSSL` true upgrades the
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

// Text values of one lockdown domain; iteration order unspecified.
using LockdownValueMap = std::unordered_map<std::string, std::string>;

// One session-less "GetValue" for a whole domain (the default one when
// absent), plain profile: `timeout` bounds every read and write after the
// Connect; sends `Request` = "GetValue", `Label` = "Quarnel" and the
// `Domain`, and returns the reply as it came. A length of 0 or above 10 MiB
// fails with "Invalid lockdown payload length"; other failures are the
// underlying error's text.
Result<core::PlistValue> sessionless_get_value(
    std::uint32_t device_id, std::optional<std::string_view> domain, std::chrono::milliseconds timeout);

// The domain's values as texts, read session-less with a 2.5-second
// time-out: strings unchanged, integers in decimal, booleans "true"/"false",
// reals in their shortest round-trip form ("100" for 100.0); other types are
// left out. A reply that is not a dictionary gives an empty map; a reply
// without a dictionary `Value` gives its own top-level entries.
Result<LockdownValueMap> lockdown_get_value(std::uint32_t device_id, std::optional<std::string_view> domain);

// The conversion above, of a reply already read.
LockdownValueMap lockdown_values_to_text(const core::PlistValue& reply);

} // namespace quarnel::device::transport
