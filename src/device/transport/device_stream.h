// DeviceStream: one byte connection to a port on the device, plain or TLS.
//
// It owns the usbmuxd socket that carries the port's bytes; a TLS stream runs
// TLS over that socket (tls_client.h makes one). Every read and write is
// bounded by the stream's timeout: each call gets a deadline of now plus the
// timeout, and an expired deadline fails with the would-block text. A TLS
// read that times out is an error like a plain one, never retried. Dropping a
// stream frees the TLS state without sending a close notification and closes
// the socket. Owned by one thread at a time; blocking.
#pragma once

#include "core/result.h"
#include "device/transport/unix_socket.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quarnel::device::transport {

namespace detail {
class StreamTransport;
}

class DeviceStream {
public:
    // A plain stream over a connected socket; keeps the socket's timeout.
    static DeviceStream plain(UnixSocket socket);
    // Used by the TLS client to hand over its transport.
    explicit DeviceStream(std::unique_ptr<detail::StreamTransport> transport);

    DeviceStream(DeviceStream&&) noexcept;
    DeviceStream& operator=(DeviceStream&&) noexcept;
    ~DeviceStream();

    bool is_tls() const;
    void set_timeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const;

    // The bytes available, at most `buffer.size()`; 0 means the peer closed
    // (for TLS a clean close, or the socket's end without close-notify).
    Result<std::size_t> read(std::span<std::byte> buffer);
    // The same within `wait` instead of the stream's timeout; none when the
    // wait passed first, which is no failure: for readers that poll a peer
    // that may stay quiet (a packet capture, the system log). The stream's
    // timeout stays as it was.
    Result<std::optional<std::size_t>> read_within(
        std::span<std::byte> buffer, std::chrono::milliseconds wait);
    // Fills `buffer`; the end of the stream first fails with
    // "unexpected end of stream". The caller checks announced lengths against
    // its cap before it allocates the buffer.
    Result<void> read_exact(std::span<std::byte> buffer);
    // Appends `count` bytes to `out` within one deadline, like read_exact, but
    // grows `out` as the bytes arrive instead of sizing it for `count` first:
    // a peer that announces a large message and sends little of it costs only
    // what it sent. Failures as read_exact; `out` then holds what arrived.
    Result<void> read_growing(std::vector<std::byte>& out, std::size_t count);
    // Writes everything; a write that accepts nothing is an error.
    Result<void> write_all(std::span<const std::byte> bytes);

    // Gives up the socket of a plain stream, so that TLS can start on it
    // (lockdown's session upgrade). The stream is unusable afterwards.
    UnixSocket release_socket() &&;

private:
    std::unique_ptr<detail::StreamTransport> m_transport;
};

namespace detail {

// What a stream runs on: the socket itself or TLS over it.
class StreamTransport {
public:
    virtual ~StreamTransport() = default;
    virtual bool is_tls() const = 0;
    virtual UnixSocket& socket() = 0;
    // Reads or writes some bytes before `deadline`; a read of 0 is the end.
    virtual Result<std::size_t> read_some(std::span<std::byte> buffer, Deadline deadline) = 0;
    virtual Result<std::size_t> write_some(std::span<const std::byte> bytes, Deadline deadline) = 0;
    // The read, none when the deadline passed first. A transport that cannot
    // tell (a replay of recorded bytes) reads as read_some.
    virtual Result<std::optional<std::size_t>> read_within(std::span<std::byte> buffer, Deadline deadline)
    {
        std::size_t count = QZ_TRY(read_some(buffer, deadline));
        return std::optional(count);
    }
};

} // namespace detail

} // namespace quarnel::device::transport
