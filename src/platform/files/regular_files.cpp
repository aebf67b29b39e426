/*
 * Opens paths and folder entries for reading, and hands out a descriptor only after fstat on that
 * same descriptor showed a regular file. Three openers (by path, by name in an open folder, by
 * relative path below one) differ in how they resolve the name and meet in one check. The variants
 * without a status call the ones with it and keep only the descriptor. Reading a whole file builds
 * on the path opener and uses the size from its check as a first guess.
 */
#include "platform/files/regular_files.h"

#include "platform/files/descriptors.h"
#include "platform/files/paths.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarnel::platform {

namespace {

// The check asks the descriptor, not the path, so a file swapped in at the name after the open
// cannot change the answer. A folder opens without error under O_RDONLY, so EISDIR is made up here
// when `folder_is_an_error` is set; otherwise a folder ends as NotRegular.
SysResult<OpenedRegular> checked_regular(
    core::UniqueFd fd, const std::filesystem::path& shown, bool folder_is_an_error)
{
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0) return sys_failure("fstat", shown, errno);
    if (S_ISDIR(info.st_mode) && folder_is_an_error) return sys_failure("open", shown, EISDIR);
    if (!S_ISREG(info.st_mode)) return sys_fault("open", shown, SysFault::NotRegular);
    return OpenedRegular { std::move(fd), file_status_of(info) };
}

SysResult<core::UniqueFd> fd_of(SysResult<OpenedRegular> opened)
{
    if (!opened) return std::unexpected(std::move(opened.error()));
    return std::move(opened->fd);
}

} // namespace

SysResult<OpenedRegular> open_regular_with_status(const std::filesystem::path& path, Follow follow)
{
    // c_str() would end at the NUL, and a different, shorter path would be opened.
    if (path.native().find('\0') != std::string::npos) return sys_failure("open", path, EINVAL);
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow == Follow::No ? O_NOFOLLOW : 0);
    core::UniqueFd fd(::open(path.c_str(), flags));
    if (!fd.is_open()) return sys_failure("open", path, errno);
    return checked_regular(std::move(fd), path, true);
}

SysResult<core::UniqueFd> open_regular(const std::filesystem::path& path, Follow follow)
{
    return fd_of(open_regular_with_status(path, follow));
}

SysResult<OpenedRegular> open_regular_at_with_status(int folder, std::string_view name)
{
    // The copy supplies the terminating NUL that openat needs. A lone "." passes the test below,
    // but it opens a folder and so ends as NotRegular.
    std::string text(name);
    // One part of a path that stays in the folder.
    if (text.empty() || text == ".." || text.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return sys_failure("openat", text, EINVAL);
    core::UniqueFd fd(
        ::openat(folder, text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.is_open()) return sys_failure("openat", text, errno);
    return checked_regular(std::move(fd), text, false);
}

SysResult<core::UniqueFd> open_regular_at(int folder, std::string_view name)
{
    return fd_of(open_regular_at_with_status(folder, name));
}

SysResult<OpenedRegular> open_regular_beneath_with_status(int folder, std::string_view relative)
{
    std::string text(relative);
    if (text.empty() || text.find('\0') != std::string::npos) return sys_failure("openat2", text, EINVAL);
    // Zeroed first, because openat2 refuses a nonzero `mode` when no file is being created.
    open_how how {};
    how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long opened = ::syscall(SYS_openat2, folder, text.c_str(), &how, sizeof how);
    if (opened < 0) {
        int error = errno;
        // A seccomp filter that does not know the call answers EPERM.
        return sys_failure("openat2", text, error == EPERM || error == E2BIG ? ENOSYS : error);
    }
    return checked_regular(core::UniqueFd(static_cast<int>(opened)), text, false);
}

SysResult<std::string> read_regular(const std::filesystem::path& path, std::size_t max_bytes)
{
    auto opened = open_regular_with_status(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    int fd = opened->fd.get();
    const FileStatus& info = opened->status;
    if (info.size > max_bytes) return sys_fault("read", path, SysFault::TooLarge, max_bytes);
    // The size is only a hint (a file may grow while it is read): the read
    // stops one byte past the limit.
    std::string bytes;
    // The spare byte lets a file of unchanged size reach its end-of-file read without growing the
    // buffer.
    bytes.resize(static_cast<std::size_t>(info.size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > max_bytes) return sys_fault("read", path, SysFault::TooLarge, max_bytes);
            // With a limit of 10000 and a file first seen at 100 bytes, the buffer goes 101, 4298,
            // 10001; filling the last proves the file too large.
            bytes.resize(std::min(max_bytes + 1, bytes.size() * 2 + 4096));
        }
        auto got = read_some(fd, std::span(bytes.data() + filled, bytes.size() - filled));
        if (!got) return sys_failure("read", path, got.error().error_number);
        if (*got == 0) break;
        filled += *got;
    }
    if (filled > max_bytes) return sys_fault("read", path, SysFault::TooLarge, max_bytes);
    bytes.resize(filled);
    return bytes;
}

} // namespace quarnel::platform
