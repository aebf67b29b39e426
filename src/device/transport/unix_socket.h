// A connected Unix stream socket with deadlines: the one place where bytes
// from usbmuxd and from a device are read and written.
//
// Every read and write waits at most until its deadline. Passing the deadline
// fails with the system's would-block text, "Resource temporarily unavailable
// (os error 11)", the text a socket time-out has always produced, so callers'
// messages read the same. Reads never allocate: the caller owns the buffer and
// checks any announced length against its own cap first. Writes never raise
// SIGPIPE. One socket belongs to one thread at a time; blocking.
#pragma once

#include "core/handles.h"
#include "core/result.h"
#include "platform/socket.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::device::transport {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

class UnixSocket {
public:
    // Connects to the socket at `path`. Failure: the OS error text.
    static Result<UnixSocket> connect(const std::filesystem::path& path);
    // Wraps an already connected descriptor (tests use socketpair).
    static UnixSocket adopt(core::UniqueFd fd, std::chrono::milliseconds timeout);

    UnixSocket(UnixSocket&&) noexcept = default;
    UnixSocket& operator=(UnixSocket&&) noexcept = default;

    // The time each later read or write may take; also set as the socket's
    // SO_RCVTIMEO and SO_SNDTIMEO (a failure to set those is ignored).
    void set_timeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const { return m_timeout; }
    // Now plus the timeout.
    Deadline next_deadline() const { return SteadyClock::now() + m_timeout; }

    // Reads what is available, at most `buffer.size()` bytes, waiting until
    // `deadline` for the first byte. 0 means the peer closed.
    Result<std::size_t> read_some(std::span<std::byte> buffer, Deadline deadline);
    // The same, but a deadline that passes before the first byte is no
    // failure: none. For readers that poll a quiet peer.
    Result<std::optional<std::size_t>> read_within(std::span<std::byte> buffer, Deadline deadline);
    // Fills `buffer`; the peer closing first fails with "unexpected end of stream".
    Result<void> read_exact(std::span<std::byte> buffer, Deadline deadline);
    // Writes some bytes (at least one), waiting until `deadline` for room.
    Result<std::size_t> write_some(std::span<const std::byte> bytes, Deadline deadline);
    // The same, none when the deadline passed before there was room.
    Result<std::optional<std::size_t>> write_within(std::span<const std::byte> bytes, Deadline deadline);
    Result<void> write_all(std::span<const std::byte> bytes, Deadline deadline);

    // Waits until a read would not block (data or the peer's close) or the
    // deadline passes: true when readable. Without a deadline it waits as long
    // as it takes (for a subscription that may stay quiet for hours).
    Result<bool> wait_readable(std::optional<Deadline> deadline);

private:
    UnixSocket(core::UniqueFd fd, std::chrono::milliseconds timeout)
        : m_fd(std::move(fd))
        , m_timeout(timeout)
    {
    }
    // True when ready, false when the deadline passed.
    Result<bool> wait_for(platform::Readiness readiness, std::optional<Deadline> deadline);

    core::UniqueFd m_fd;
    std::chrono::milliseconds m_timeout;
};

// An expired deadline: the device stopped answering within `waited` (the
// stream's time-out). DEVICE_UNREACHABLE with the parameter "seconds" (the
// page says it in the interface's language), its text "the device stopped
// answering: no answer in {seconds} s", never the system's would-block text.
core::CommandError timed_out(std::chrono::milliseconds waited);
// Seconds as the time-out texts write them: "4", or "0.4" below a whole.
std::string answer_wait_seconds(std::chrono::milliseconds waited);
// The text of a stream that ended before a full message.
inline constexpr std::string_view end_of_stream_text = "unexpected end of stream";

} // namespace quarnel::device::transport
