// Reading and writing open descriptors, each call retried on EINTR and each
// failure a SysError (its path empty unless the call named one): the loops
// every reader and writer of the tree used to write by hand. Blocking on the
// descriptor only; any thread.
#pragma once

#include "core/handles.h"
#include "platform/sys_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::platform {

// One read of at most `buffer.size()` bytes; 0 at the end of the file. A
// non-blocking descriptor with nothing to read fails with EAGAIN.
SysResult<std::size_t> read_some(int fd, std::span<std::byte> buffer);
SysResult<std::size_t> read_some(int fd, std::span<char> buffer);

// Reads until the end of the file or `limit` bytes, whichever comes first
// (a caller that must tell "too large" asks for one byte more than it takes).
SysResult<std::string> read_up_to(int fd, std::size_t limit);

// One pread at `offset`; 0 past the end.
SysResult<std::size_t> read_at(int fd, std::span<std::byte> buffer, std::uint64_t offset);
SysResult<std::size_t> read_at(int fd, std::span<char> buffer, std::uint64_t offset);

// Writes every byte (short writes continued).
SysResult<void> write_all(int fd, std::span<const std::byte> bytes);
SysResult<void> write_all(int fd, std::string_view bytes);

// Creates `path` for writing only when nothing stands there (O_EXCL, no link
// followed; EEXIST tells the name is taken), with `mode` (umask applied).
SysResult<core::UniqueFd> create_exclusive(const std::filesystem::path& path, std::uint32_t mode);

// Opens `path` for appending, creating it with `mode` when missing.
SysResult<core::UniqueFd> open_for_append(const std::filesystem::path& path, std::uint32_t mode);

// Copies the rest of `from` to `to`: copy_file_range where the kernel takes
// this pair of files, a read/write loop where it refuses them from the start.
// Answers the bytes copied.
SysResult<std::uint64_t> copy_contents(int from, int to);

// fchmod.
SysResult<void> set_mode(int fd, std::uint32_t mode);

// syncfs: flushes the whole file system the descriptor lies on.
SysResult<void> sync_file_system(int fd);

// Opens a folder for listing or for fd-relative calls (O_DIRECTORY). The
// path's links are followed: for folders the program itself names.
SysResult<core::UniqueFd> open_folder(const std::filesystem::path& path);

} // namespace quarnel::platform
