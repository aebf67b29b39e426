/*
 * Changes the times of an open file and takes the access of others off a folder before PrivateDir
 * checks it, both through descriptors, so that a path swapped meanwhile does not redirect the
 * change.
 */
#include "platform/files/modes.h"

#include "core/handles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::platform {

SysResult<void> set_modified_time(int fd, std::int64_t seconds, std::int64_t nanoseconds)
{
    const timespec time { static_cast<time_t>(seconds), static_cast<long>(nanoseconds) };
    const timespec times[2] = { time, time };
    if (::futimens(fd, times) != 0) return sys_failure("futimens", {}, errno);
    return {};
}

SysResult<PrivateDir> make_or_repair_private_dir(const std::filesystem::path& path)
{
    if (path.native().find('\0') == std::string::npos) {
        // A folder that cannot be opened is no error here: make_or_accept then makes the missing
        // one or reports why it refuses.
        core::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info { };
        if (folder.is_open() && ::fstat(folder.get(), &info) == 0 && info.st_uid == ::geteuid()
            && (info.st_mode & 0077) != 0 && ::fchmod(folder.get(), 0700) != 0)
            return sys_failure("chmod", path, errno);
    }
    return PrivateDir::make_or_accept(path);
}

} // namespace quarnel::platform
