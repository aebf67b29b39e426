/*
 * Wraps the Unix socket calls so that an interrupted connect, poll, recv or send is made again and
 * other failures come back as a SysError naming the call. The receive and send here do not wait: a
 * caller that gets EAGAIN can go to wait_ready and then try again. wait_ready works out the time
 * left before each poll, so interruptions do not stretch the deadline. No state is kept between
 * calls, and only connect_unix_stream hands over a descriptor; the others borrow the caller's.
 */
#include "platform/socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

namespace quarnel::platform {

namespace {

int remaining_poll_ms(std::optional<SocketDeadline> deadline)
{
    if (!deadline) return -1;
    // Rounded up: with 0.4 ms left poll gets 1, not 0, which would make wait_ready spin until the
    // deadline.
    auto left
        = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
    // With 0, poll still looks once, so a descriptor that is ready counts even after the deadline.
    if (left <= 0) return 0;
    // Keeps the value within an int; wait_ready polls again if the deadline is further off.
    return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

} // namespace

SysResult<core::UniqueFd> connect_unix_stream(const std::filesystem::path& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string& native = path.native();
    // A length equal to the array's size is refused too, as the terminating NUL needs a byte.
    if (native.size() >= sizeof(address.sun_path)) return sys_failure("connect", path, ENAMETOOLONG);
    std::memcpy(address.sun_path, native.c_str(), native.size() + 1);
    core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.is_open()) return sys_failure("socket", path, errno);
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return fd;
        if (errno != EINTR) return sys_failure("connect", path, errno);
    }
}

SysResult<bool> wait_ready(int fd, Readiness readiness, std::optional<SocketDeadline> deadline)
{
    short events = readiness == Readiness::Readable ? POLLIN : POLLOUT;
    for (;;) {
        pollfd entry { fd, events, 0 };
        int count = ::poll(&entry, 1, remaining_poll_ms(deadline));
        if (count < 0) {
            if (errno == EINTR) continue;
            return sys_failure("poll", {}, errno);
        }
        if (count > 0) return true;
        // poll rounds its time to the clock's ticks: wait out what is left.
        if (deadline && std::chrono::steady_clock::now() < *deadline) continue;
        return false;
    }
}

SysResult<std::size_t> receive_some(int fd, std::span<std::byte> buffer)
{
    for (;;) {
        ssize_t count = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // An empty buffer can also give 0, so 0 tells of a closed peer only when there was room.
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return sys_failure("recv", {}, errno);
    }
}

SysResult<std::size_t> send_some(int fd, std::span<const std::byte> bytes)
{
    // The count returned may be less than the span: the caller sends the rest.
    std::size_t chunk = std::min<std::size_t>(bytes.size(), 2'147'483'647);
    for (;;) {
        ssize_t count = ::send(fd, bytes.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return sys_failure("send", {}, errno);
    }
}

SysResult<void> set_socket_timeouts(int fd, std::chrono::milliseconds timeout)
{
    auto count = std::max<std::chrono::milliseconds::rep>(timeout.count(), 0);
    timeval value {};
    // 1500 ms becomes 1 s and 500000 microseconds; a negative time was raised to 0 above.
    value.tv_sec = static_cast<time_t>(count / 1000);
    value.tv_usec = static_cast<suseconds_t>((count % 1000) * 1000);
    if (value.tv_sec == 0 && value.tv_usec == 0) value.tv_usec = 1000;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) != 0)
        return sys_failure("setsockopt", {}, errno);
    // If this call fails, the receive limit set above stays.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value)) != 0)
        return sys_failure("setsockopt", {}, errno);
    return {};
}

} // namespace quarnel::platform
