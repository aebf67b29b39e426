// Reading files that come from outside: a backup, a device's folder, a folder
// the user chose, the state files a user can replace. Such a path may name a
// FIFO or a device node, and a plain open of one waits for a writer forever,
// holding the command worker that asked. Here a file is opened without
// blocking and read only when what was opened is a regular file. Blocking on
// the file system only; any thread.
#pragma once

#include "core/handles.h"
#include "core/result.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace quarnel::platform {

// Opens `path` for reading (following symbolic links) with O_NONBLOCK, so
// that the open itself never waits, and checks with fstat that the opened
// file is a regular file. Fails with the OS error text ("No such file or
// directory (os error 2)"; "Is a directory (os error 21)"; "Invalid argument
// (os error 22)" for a path holding a NUL) or "not a regular file" (a FIFO, a
// socket, a device).
Result<core::UniqueFd> open_regular_file(const std::filesystem::path& path);

// Reads a regular file whole, opened as above, when it holds at most
// `max_bytes`. Fails with the texts above, "file is larger than {} bytes", or
// the OS error text of a failed read.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

} // namespace quarnel::platform
