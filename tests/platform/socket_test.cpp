// Unix stream sockets: connecting by path with the failures a missing or
// refusing usbmuxd gives, waits bounded by their deadline, and sends that
// never raise SIGPIPE.
#include "platform/socket.h"
#include "temp_home.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A listening socket at `path`; closed with the descriptor.
core::UniqueFd listen_at(const fs::path& path)
{
    // The descriptor is owned from here on, so it is closed on each way out, also when the bind
    // below fails.
    core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // At most one byte less than the array is copied into a zeroed struct, so the path stays
    // terminated whatever its length.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // A failed bind skips the listen. The failure is recorded without leaving, since gtest's fatal
    // assertions work only in functions returning void; the caller then gets a descriptor that
    // does not listen.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(fd.get(), 4) != 0)
        ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
    return fd;
}

// The span only points into the text, so the text must outlive it. The string literals passed here
// do.
std::span<const std::byte> bytes_of(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

} // namespace

TEST(UnixStreamSocket, ConnectFailuresNameTheCall)
{
    qt::TempHome home;
    fs::path dead = home.root() / "dead.sock";
    {
        core::UniqueFd gone = listen_at(dead);
    } // the file stays, nobody listens
    fs::path plain = home.root() / "plain";
    std::ofstream(plain) << "x";
    struct Case {
        const char* name;
        fs::path path;
        const char* operation;
        int error_number;
        const char* os_text;
    };
    // The 120 letters alone exceed the 108 bytes Linux gives sun_path, so TooLong fails however
    // short the temporary folder's path is. It must still be reported as a failed "connect". The
    // last two rows share one error: a socket file without a listener and a plain file both refuse
    // the connection.
    const Case cases[] = {
        { "TooLong", home.root() / std::string(120, 'a'), "connect", ENAMETOOLONG,
            "File name too long (os error 36)" },
        { "Missing", home.root() / "missing.sock", "connect", ENOENT,
            "No such file or directory (os error 2)" },
        { "NobodyListens", dead, "connect", ECONNREFUSED, "Connection refused (os error 111)" },
        { "NotASocket", plain, "connect", ECONNREFUSED, "Connection refused (os error 111)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fd = platform::connect_unix_stream(c.path);
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error().operation, c.operation);
        EXPECT_EQ(fd.error().path, c.path);
        EXPECT_TRUE(fd.error().is(c.error_number)) << fd.error().text();
        EXPECT_EQ(fd.error().os_text(), c.os_text);
    }
}

TEST(UnixStreamSocket, WaitsEndAtTheirDeadlineAndSendsNeverRaiseSigpipe)
{
    qt::TempHome home;
    fs::path path = home.root() / "s.sock";
    core::UniqueFd listener = listen_at(path);
    auto ours = platform::connect_unix_stream(path);
    ASSERT_TRUE(ours) << ours.error().text();
    // One thread can play both ends: the connect above completes against the listener's backlog,
    // and the accept then finds the connection waiting.
    core::UniqueFd theirs(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(theirs.is_open());
    std::array<std::byte, 16> buffer {};

    // Nothing sent: the wait ends at its deadline, a receive finds nothing.
    auto started = Clock::now();
    // The deadline is a point in time, not a duration. Running out of time is a success holding
    // false, so a caller must check both the result and its value.
    auto quiet = platform::wait_ready(ours->get(), platform::Readiness::Readable, started + 60ms);
    ASSERT_TRUE(quiet) << quiet.error().text();
    EXPECT_FALSE(*quiet);
    EXPECT_GE(Clock::now() - started, 60ms);
    auto nothing = platform::receive_some(ours->get(), buffer);
    ASSERT_FALSE(nothing);
    // The receive returns at once with EAGAIN instead of blocking; a blocking one would hang here,
    // as the peer has sent nothing.
    EXPECT_TRUE(nothing.error().is(EAGAIN));
    // Without a deadline the wait could last forever, but a fresh connection has room in its send
    // buffer and is writable at once.
    auto writable = platform::wait_ready(ours->get(), platform::Readiness::Writable, std::nullopt);
    ASSERT_TRUE(writable && *writable);

    auto sent = platform::send_some(theirs.get(), bytes_of("hello"));
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(*sent, 5u);
    auto ready = platform::wait_ready(ours->get(), platform::Readiness::Readable, std::nullopt);
    ASSERT_TRUE(ready && *ready);
    auto got = platform::receive_some(ours->get(), buffer);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, 5u);

    // The peer gone: the receive tells the end, a send fails with EPIPE and
    // the process (SIGPIPE at its default, which ends it) goes on.
    theirs.reset();
    // The five bytes of "hello" were taken above, so nothing is left before the end of the stream:
    // zero bytes, as a success and not an error.
    auto end = platform::receive_some(ours->get(), buffer);
    ASSERT_TRUE(end) << end.error().text();
    EXPECT_EQ(*end, 0u);
    auto broken = platform::send_some(ours->get(), bytes_of("more"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().operation, "send");
    EXPECT_TRUE(broken.error().is(EPIPE)) << broken.error().text();
}

TEST(UnixStreamSocket, TimeoutsBoundPlainCalls)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    core::UniqueFd ours(pair[0]), theirs(pair[1]);
    struct Case {
        std::chrono::milliseconds timeout;
        // A limit may be rounded up to a whole tick, at most 10 ms at 100 ticks a second: 2500 ms
        // may read back as anything from 2,500,000 to 2,510,000 microseconds.
        long at_least_us, at_most_us; // the kernel keeps the time in clock ticks
    };
    // A zero time would mean no limit at all: the shortest limit instead.
    const Case cases[] = { { 0ms, 1, 10'000 }, { 2500ms, 2'500'000, 2'510'000 }, { -5ms, 1, 10'000 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout.count());
        ASSERT_TRUE(platform::set_socket_timeouts(ours.get(), c.timeout));
        for (int option : { SO_RCVTIMEO, SO_SNDTIMEO }) {
            timeval value {};
            socklen_t size = sizeof value;
            // Reads back what the kernel stored for each direction, so a limit set for receiving
            // but not for sending would show. For 0 ms and -5 ms the value must be at least 1, as
            // a stored zero means waiting forever.
            ASSERT_EQ(::getsockopt(ours.get(), SOL_SOCKET, option, &value, &size), 0);
            long microseconds = value.tv_sec * 1'000'000L + value.tv_usec;
            EXPECT_GE(microseconds, c.at_least_us);
            EXPECT_LE(microseconds, c.at_most_us);
        }
    }
    auto closed = platform::set_socket_timeouts(-1, 1s);
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().is(EBADF));
}
