#include "device/transport/unix_socket.h"
#include "core/wait_limits.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

namespace quarnel::device::transport {

namespace {

// The default until a caller sets its own: no read may wait for ever.
constexpr std::chrono::milliseconds initial_timeout { 3000 };

int remaining_poll_ms(std::optional<Deadline> deadline)
{
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
    if (left <= 0) return 0;
    return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

} // namespace

std::string timed_out_text()
{
    return os_error_text(EAGAIN);
}

Result<UnixSocket> UnixSocket::connect(const std::filesystem::path& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string& native = path.native();
    if (native.size() >= sizeof(address.sun_path)) return fail(os_error_text(ENAMETOOLONG));
    std::memcpy(address.sun_path, native.c_str(), native.size() + 1);
    core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.is_open()) return fail(os_error_text(errno));
    // A Unix stream connect completes at once or fails; it does not wait on the peer.
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) break;
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
    }
    UnixSocket socket(std::move(fd), core::wait_limit(initial_timeout));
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
    m_timeout = timeout < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : timeout;
    // The deadlines below do the work; the socket options keep any plain
    // blocking call on this descriptor bounded as well.
    timeval value {};
    value.tv_sec = static_cast<time_t>(m_timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((m_timeout.count() % 1000) * 1000);
    if (value.tv_sec == 0 && value.tv_usec == 0) value.tv_usec = 1000;
    (void)::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
    (void)::setsockopt(m_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
}

Result<void> UnixSocket::wait_for(short events, std::optional<Deadline> deadline, bool& ready)
{
    for (;;) {
        pollfd entry { m_fd.get(), events, 0 };
        int count = ::poll(&entry, 1, remaining_poll_ms(deadline));
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (count == 0) {
            if (deadline && SteadyClock::now() < *deadline) continue;
            ready = false;
            return {};
        }
        // Errors and hang-ups count as ready: the next call reports them.
        ready = true;
        return {};
    }
}

Result<bool> UnixSocket::wait_readable(std::optional<Deadline> deadline)
{
    bool ready = false;
    QZ_TRY_VOID(wait_for(POLLIN, deadline, ready));
    return ready;
}

Result<std::size_t> UnixSocket::read_some(std::span<std::byte> buffer, Deadline deadline)
{
    if (buffer.empty()) return std::size_t { 0 };
    for (;;) {
        bool ready = false;
        QZ_TRY_VOID(wait_for(POLLIN, deadline, ready));
        if (!ready) return fail(timed_out_text());
        ssize_t count = ::recv(m_fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return fail(os_error_text(errno));
    }
}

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

Result<std::size_t> UnixSocket::write_some(std::span<const std::byte> bytes, Deadline deadline)
{
    if (bytes.empty()) return std::size_t { 0 };
    // One call passes at most what a signed 32-bit count can say.
    std::size_t chunk = std::min<std::size_t>(bytes.size(), 2'147'483'647);
    for (;;) {
        bool ready = false;
        QZ_TRY_VOID(wait_for(POLLOUT, deadline, ready));
        if (!ready) return fail(timed_out_text());
        ssize_t count = ::send(m_fd.get(), bytes.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count > 0) return static_cast<std::size_t>(count);
        if (count == 0) return fail(os_error_text(EPIPE));
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return fail(os_error_text(errno));
    }
}

Result<void> UnixSocket::write_all(std::span<const std::byte> bytes, Deadline deadline)
{
    std::size_t done = 0;
    while (done < bytes.size())
        done += QZ_TRY(write_some(bytes.subspan(done), deadline));
    return {};
}

} // namespace quarnel::device::transport
