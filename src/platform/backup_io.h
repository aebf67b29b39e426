// The few file-system questions the backup and analysis code asks that the
// general wrappers (fs.h, files.h, folders.h) leave out. Blocking on the file
// system only; any thread.
#pragma once

#include "platform/fs.h"
#include "platform/sys_error.h"

#include <cstdint>
#include <filesystem>

namespace quarnel::platform {

// What stat tells, with the inode's change time too: a file rewritten in place
// whose modification time was put back still shows a new change time.
struct StatusWithChange {
    FileStatus status;
    std::int64_t changed_seconds = 0; // st_ctim
    std::int64_t changed_nanoseconds = 0;
};

// stat (links followed); a path holding a NUL fails with EINVAL.
SysResult<StatusWithChange> file_status_with_change(const std::filesystem::path& path);

// Whether this user may create entries in the folder at `path` (access with
// W_OK|X_OK, the real user's rights): EROFS on a read-only file system, EACCES
// or EPERM where the rights say no.
SysResult<void> may_write_into(const std::filesystem::path& path);

} // namespace quarnel::platform
