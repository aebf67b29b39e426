// Reading files that come from outside: a backup, a device's folder, a folder
// the user chose, the state files a user can replace. Such a path may name a
// FIFO or a device node, and a plain open of one waits for a writer forever,
// holding the command worker that asked. Here a file is opened without
// blocking and read only when what was opened is a regular file. Blocking on
// the file system only; any thread.
#pragma once

#include "core/handles.h"
#include "core/result.h"
#include "platform/files/paths.h"
#include "platform/sys_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarnel::platform {

// Whether an open follows a symbolic link at the path's last part.
enum class Follow : std::uint8_t { Yes, No };

// Opens `path` for reading with O_NONBLOCK, so that the open itself never
// waits, and checks with fstat that the opened file is a regular file.
// Follow::No refuses a link at the last part (ELOOP). Fails with the OS
// error ("open"/"fstat"; EISDIR for a folder; EINVAL for a path holding a
// NUL) or SysFault::NotRegular (a FIFO, a socket, a device).
SysResult<core::UniqueFd> open_regular(const std::filesystem::path& path, Follow follow = Follow::Yes);

// The same, with what the check's fstat read (a caller that needs the size or
// the identity asks no second time).
struct OpenedRegular {
    core::UniqueFd fd;
    FileStatus status;
};
SysResult<OpenedRegular> open_regular_with_status(
    const std::filesystem::path& path, Follow follow = Follow::Yes);

// The entry `name` of the open folder `folder`, opened the same way and never
// through a link (O_NOFOLLOW|O_NONBLOCK|O_NOCTTY). Fails with the OS error
// ("openat", path = `name`; ELOOP for a link) or SysFault::NotRegular for
// anything but a regular file, a folder included.
SysResult<core::UniqueFd> open_regular_at(int folder, std::string_view name);
// The same, with what the check's fstat read.
SysResult<OpenedRegular> open_regular_at_with_status(int folder, std::string_view name);

// The file at `relative` (parts joined by "/", none of them "..") below the
// open folder `folder`, opened as open_regular_at in one call, with no link
// followed on the way (openat2: RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS). Fails
// with the OS error (ELOOP for a link), or with ENOSYS where the kernel or a
// filter refuses openat2, for the caller to walk the parts itself.
SysResult<OpenedRegular> open_regular_beneath_with_status(int folder, std::string_view relative);

// Reads a regular file whole, opened as open_regular, when it holds at most
// `max_bytes`. Fails as open_regular, with SysFault::TooLarge (limit =
// `max_bytes`), or with the failed read.
SysResult<std::string> read_regular(const std::filesystem::path& path, std::size_t max_bytes);

} // namespace quarnel::platform
