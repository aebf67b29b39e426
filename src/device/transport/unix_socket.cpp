/*
 * Moves bytes over a connected stream socket, with each wait bounded by an absolute deadline. The
 * calls are layered: wait_for waits for readiness, read_within and write_within then transfer
 * once, read_some and write_some turn a missed deadline into an error, and read_exact and
 * write_all loop until the span is done. The stored timeout feeds next_deadline and the error
 * text, but a call obeys the deadline it is given.
 */
#include "device/transport/unix_socket.h"
#include "core/wait_limits.h"
#include "platform/socket.h"
#include "platform/sys_error.h"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

namespace quarnel::device::transport {

namespace {

// The default until a caller sets its own: no read may wait for ever.
constexpr std::chrono::milliseconds initial_timeout { 3000 };

} // namespace

// Whole seconds print without a decimal, the rest with one: 4000 ms gives "4", 1500 ms gives
// "1.5". A negative wait counts as 0.
std::string answer_wait_seconds(std::chrono::milliseconds waited)
{
    auto ms = std::max<std::int64_t>(waited.count(), 0);
    if (ms % 1000 == 0) return fmt::format("{}", ms / 1000);
    return fmt::format("{:.1f}", static_cast<double>(ms) / 1000.0);
}

core::CommandError timed_out(std::chrono::milliseconds waited)
{
    auto seconds = answer_wait_seconds(waited);
    return core::CommandError(core::ErrorCode::DeviceUnreachable,
        fmt::format("the device stopped answering: no answer in {} s", seconds), { { "seconds", seconds } });
}

Result<UnixSocket> UnixSocket::connect(const std::filesystem::path& path)
{
    auto fd = platform::connect_unix_stream(path);
    if (!fd) return platform::fail_os(fd.error());
    UnixSocket socket(std::move(*fd), core::wait_limit(initial_timeout));
    // The constructor only stores the timeout; this call also applies it to the descriptor.
    socket.set_timeout(socket.timeout());
    return socket;
}

UnixSocket UnixSocket::adopt(core::UniqueFd fd, std::chrono::milliseconds timeout)
{
    UnixSocket socket(std::move(fd), timeout);
    socket.set_timeout(timeout);
    return socket;
}

void UnixSocket::set_timeout(std::chrono::milliseconds timeout)
{
    // A negative timeout becomes zero, so next_deadline never lies before the present.
    m_timeout = timeout < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : timeout;
    // The deadlines below do the work; the socket options keep any plain
    // blocking call on this descriptor bounded as well.
    (void)platform::set_socket_timeouts(m_fd.get(), m_timeout);
}

Result<bool> UnixSocket::wait_for(platform::Readiness readiness, std::optional<Deadline> deadline)
{
    auto ready = platform::wait_ready(m_fd.get(), readiness, deadline);
    if (!ready) return platform::fail_os(ready.error());
    return *ready;
}

Result<bool> UnixSocket::wait_readable(std::optional<Deadline> deadline)
{
    return wait_for(platform::Readiness::Readable, deadline);
}

Result<std::optional<std::size_t>> UnixSocket::read_within(std::span<std::byte> buffer, Deadline deadline)
{
    // Answered without waiting. In this one case 0 does not mean that the peer closed.
    if (buffer.empty()) return std::optional<std::size_t>(0);
    // Each turn waits against the same absolute deadline, so repeated wake-ups cannot stretch the
    // total wait.
    for (;;) {
        if (!QZ_TRY(wait_for(platform::Readiness::Readable, deadline))) return std::optional<std::size_t>();
        auto count = platform::receive_some(m_fd.get(), buffer);
        if (count) return std::optional(*count);
        // Readable, yet nothing there (another reader, a spurious wake-up).
        if (count.error().is(EAGAIN)) continue;
        return platform::fail_os(count.error());
    }
}

Result<std::size_t> UnixSocket::read_some(std::span<std::byte> buffer, Deadline deadline)
{
    std::optional<std::size_t> count = QZ_TRY(read_within(buffer, deadline));
    // The error names the socket's timeout, not the time left until the deadline that was passed
    // in.
    if (!count) return fail(timed_out(m_timeout));
    return *count;
}

// One deadline covers the whole buffer, however many pieces arrive. If 16 bytes come as 10 and 6,
// the second read gets the last 6 places.
Result<void> UnixSocket::read_exact(std::span<std::byte> buffer, Deadline deadline)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        std::size_t count = QZ_TRY(read_some(buffer.subspan(done), deadline));
        if (count == 0) return fail(std::string(end_of_stream_text));
        done += count;
    }
    return {};
}

Result<std::optional<std::size_t>> UnixSocket::write_within(
    std::span<const std::byte> bytes, Deadline deadline)
{
    if (bytes.empty()) return std::optional<std::size_t>(0);
    for (;;) {
        if (!QZ_TRY(wait_for(platform::Readiness::Writable, deadline))) return std::optional<std::size_t>();
        auto count = platform::send_some(m_fd.get(), bytes);
        if (count && *count > 0) return std::optional(*count);
        // Zero bytes taken from a non-empty span counts as a broken pipe; returned as a success,
        // it would make write_all loop without progress.
        if (count) return platform::fail_os(EPIPE);
        if (count.error().is(EAGAIN)) continue;
        return platform::fail_os(count.error());
    }
}

Result<std::size_t> UnixSocket::write_some(std::span<const std::byte> bytes, Deadline deadline)
{
    std::optional<std::size_t> count = QZ_TRY(write_within(bytes, deadline));
    if (!count) return fail(timed_out(m_timeout));
    return *count;
}

// On failure some of the bytes may already be sent, so the same message cannot simply be repeated
// on this socket.
Result<void> UnixSocket::write_all(std::span<const std::byte> bytes, Deadline deadline)
{
    std::size_t done = 0;
    while (done < bytes.size())
        done += QZ_TRY(write_some(bytes.subspan(done), deadline));
    return {};
}

} // namespace quarnel::device::transport
