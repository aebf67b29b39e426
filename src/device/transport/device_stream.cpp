/*
 * Turns the partial reads and writes of a transport into whole-buffer operations with a time
 * limit. DeviceStream owns one StreamTransport, plain or TLS, and each call passes it a deadline,
 * taken from the timeout stored in the underlying socket or from the caller's wait. The loops go
 * on until the requested count is reached, the stream ends or the transport fails. After a move or
 * release_socket the stream has no transport and must not be used.
 */
#include "device/transport/device_stream.h"

#include <algorithm>
#include <unistd.h>

namespace quarnel::device::transport {

namespace {

// The transport without TLS: it owns the socket and passes each call straight to it, deadline
// included.
class PlainTransport final : public detail::StreamTransport {
public:
    explicit PlainTransport(UnixSocket socket)
        : m_socket(std::move(socket))
    {
    }
    bool is_tls() const override { return false; }
    UnixSocket& socket() override { return m_socket; }
    Result<std::size_t> read_some(std::span<std::byte> buffer, Deadline deadline) override
    {
        return m_socket.read_some(buffer, deadline);
    }
    Result<std::size_t> write_some(std::span<const std::byte> bytes, Deadline deadline) override
    {
        return m_socket.write_some(bytes, deadline);
    }
    Result<std::optional<std::size_t>> read_within(std::span<std::byte> buffer, Deadline deadline) override
    {
        return m_socket.read_within(buffer, deadline);
    }

private:
    UnixSocket m_socket;
};

} // namespace

DeviceStream DeviceStream::plain(UnixSocket socket)
{
    return DeviceStream(std::make_unique<PlainTransport>(std::move(socket)));
}

DeviceStream::DeviceStream(std::unique_ptr<detail::StreamTransport> transport)
    : m_transport(std::move(transport))
{
}
// The moves and the destructor are defined here because the class is declared while
// StreamTransport is still incomplete, and destroying the unique_ptr needs the full type.
DeviceStream::DeviceStream(DeviceStream&&) noexcept = default;
DeviceStream& DeviceStream::operator=(DeviceStream&&) noexcept = default;
DeviceStream::~DeviceStream() = default;

bool DeviceStream::is_tls() const
{
    return m_transport->is_tls();
}

void DeviceStream::set_timeout(std::chrono::milliseconds timeout)
{
    // The timeout is kept in the socket, not in the stream, so it goes along when release_socket
    // hands the socket on.
    m_transport->socket().set_timeout(timeout);
}

std::chrono::milliseconds DeviceStream::timeout() const
{
    return m_transport->socket().timeout();
}

Result<std::size_t> DeviceStream::read(std::span<std::byte> buffer)
{
    return m_transport->read_some(buffer, m_transport->socket().next_deadline());
}

Result<std::optional<std::size_t>> DeviceStream::read_within(
    std::span<std::byte> buffer, std::chrono::milliseconds wait)
{
    return m_transport->read_within(buffer, SteadyClock::now() + wait);
}

Result<void> DeviceStream::read_exact(std::span<std::byte> buffer)
{
    // One deadline covers the whole buffer and is not renewed as bytes arrive: with a timeout of 5
    // seconds, a peer sending one byte a second cannot stretch a 10-byte read to 10 seconds.
    Deadline deadline = m_transport->socket().next_deadline();
    std::size_t done = 0;
    while (done < buffer.size()) {
        std::size_t count = QZ_TRY(m_transport->read_some(buffer.subspan(done), deadline));
        if (count == 0) return fail(std::string(end_of_stream_text));
        done += count;
    }
    return {};
}

Result<void> DeviceStream::read_growing(std::vector<std::byte>& out, std::size_t count)
{
    // The first step is small; each later one at most doubles what has
    // arrived, so memory stays within about twice the bytes received.
    constexpr std::size_t first_step = 64 * 1024;
    Deadline deadline = m_transport->socket().next_deadline();
    // Bytes already in `out` stay in front and do not count towards `count` or the step size.
    const std::size_t start = out.size();
    const std::size_t end = start + count;
    std::size_t filled = start;
    while (filled < end) {
        if (filled == out.size()) {
            // For 200 KiB the size grows to 64, then 128, then 200 KiB: the last step would be 128
            // but is cut to the 72 still due. The next step waits until the current one is full.
            std::size_t step = std::max(first_step, filled - start);
            out.resize(filled + std::min(step, end - filled));
        }
        auto count_read = m_transport->read_some(std::span(out).subspan(filled), deadline);
        // Cuts off the part that was sized but not filled. It has to happen before both returns
        // below, or the caller would take zero bytes for received ones.
        if (!count_read || *count_read == 0) out.resize(filled);
        if (!count_read) return fail(std::move(count_read).error());
        if (*count_read == 0) return fail(std::string(end_of_stream_text));
        filled += *count_read;
    }
    return {};
}

Result<void> DeviceStream::write_all(std::span<const std::byte> bytes)
{
    Deadline deadline = m_transport->socket().next_deadline();
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t count = QZ_TRY(m_transport->write_some(bytes.subspan(done), deadline));
        // Without this check, a transport that kept accepting nothing would leave `done` unchanged
        // and the loop would not advance.
        if (count == 0) return fail("write accepted no bytes");
        done += count;
    }
    return {};
}

UnixSocket DeviceStream::release_socket() &&
{
    // The socket is moved out first, since the reset destroys the transport that owns it.
    UnixSocket socket = std::move(m_transport->socket());
    m_transport.reset();
    return socket;
}

} // namespace quarnel::device::transport
