// Changing what stat tells of a file or folder that is already there: its
// modification time, and the mode of a private folder that others were let
// into. Blocking on the file system only; any thread.
#pragma once

#include "platform/files/paths.h"
#include "platform/sys_error.h"

#include <cstdint>
#include <filesystem>

namespace quarnel::platform {

// Sets the modification time (and the access time to the same) of an open
// file: an exported copy keeps the date of its source.
SysResult<void> set_modified_time(int fd, std::int64_t seconds, std::int64_t nanoseconds = 0);

// PrivateDir::make_or_accept, except that an existing folder of this user's
// that others may enter is given mode 0700 first, through a descriptor
// opened without following a link, so only that folder changes. A link, or
// anything that is not this user's folder, still fails the check.
SysResult<PrivateDir> make_or_repair_private_dir(const std::filesystem::path& path);

} // namespace quarnel::platform
