/*
 * Wraps stat and access so that a failure comes back as a SysResult naming the call, the path and
 * the error number. Both functions turn away a path with a NUL before any system call.
 */
#include "platform/backup_io.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::platform {

namespace fs = std::filesystem;

namespace {

bool holds_nul(const fs::path& path)
{
    // c_str() ends at the first NUL for the kernel, so "/a\0b" would ask about "/a".
    return path.native().find('\0') != std::string::npos;
}

} // namespace

SysResult<StatusWithChange> file_status_with_change(const fs::path& path)
{
    if (holds_nul(path)) return sys_failure("stat", path, EINVAL);
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0) return sys_failure("stat", path, errno);
    return StatusWithChange {
        .status = file_status_of(info),
        .changed_seconds = static_cast<std::int64_t>(info.st_ctim.tv_sec),
        .changed_nanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec),
    };
}

SysResult<void> may_write_into(const fs::path& path)
{
    if (holds_nul(path)) return sys_failure("access", path, EINVAL);
    if (::access(path.c_str(), W_OK | X_OK) != 0) return sys_failure("access", path, errno);
    return {};
}

} // namespace quarnel::platform
