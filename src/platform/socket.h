// Unix stream sockets: connecting by path, waiting for a descriptor within a
// deadline, and the non-blocking receive and send the device transport stands
// on (device/transport/unix_socket.h). Each failure a SysError; texts are the
// caller's. Sends never raise SIGPIPE. Blocking only where a function says
// so; any thread.
#pragma once

#include "core/handles.h"
#include "platform/sys_error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace quarnel::platform {

using SocketDeadline = std::chrono::steady_clock::time_point;

// Connects a Unix stream socket (close-on-exec) to the socket file at `path`.
// A path too long for a socket address fails with ENAMETOOLONG before any
// call ("connect"); else the "socket" or "connect" error (ENOENT, ECONNREFUSED,
// EACCES...). A Unix stream connect completes at once or fails: it does not
// wait on the peer.
SysResult<core::UniqueFd> connect_unix_stream(const std::filesystem::path& path);

enum class Readiness : std::uint8_t { Readable, Writable };

// Waits until `fd` is readable or writable (errors and hang-ups count as
// ready: the next call reports them) or `deadline` passes: true when ready,
// false when the deadline passed. Without a deadline it waits as long as it
// takes. Blocking; interrupted waits go on ("poll" errors otherwise).
SysResult<bool> wait_ready(int fd, Readiness readiness, std::optional<SocketDeadline> deadline);

// One receive without waiting (MSG_DONTWAIT): 0 when the peer closed, EAGAIN
// when nothing is there yet ("recv"; EINTR retried).
SysResult<std::size_t> receive_some(int fd, std::span<std::byte> buffer);

// One send without waiting and without SIGPIPE (MSG_DONTWAIT|MSG_NOSIGNAL) of
// at most what a signed 32-bit count can say: the bytes taken, EAGAIN when
// there is no room, EPIPE once the peer is gone ("send"; EINTR retried).
SysResult<std::size_t> send_some(int fd, std::span<const std::byte> bytes);

// SO_RCVTIMEO and SO_SNDTIMEO, so that a plain blocking call on the socket is
// bounded too; a zero time becomes 1 ms (zero would mean no limit).
SysResult<void> set_socket_timeouts(int fd, std::chrono::milliseconds timeout);

} // namespace quarnel::platform
