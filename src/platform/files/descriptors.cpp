/*
 * Wraps the system calls on descriptors so that callers see neither EINTR from reads and writes
 * nor a bare errno. The span<std::byte> versions do the work and the char versions only change the
 * view. read_up_to and the fallback in copy_contents are built from read_some and write_all. The
 * open functions return an owning UniqueFd; the others borrow the descriptor and never close it.
 */
#include "platform/files/descriptors.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::platform {

namespace {

bool path_holds_nul(const std::filesystem::path& path)
{
    return path.native().find('\0') != std::string::npos;
}

} // namespace

SysResult<std::size_t> read_some(int fd, std::span<std::byte> buffer)
{
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // An empty buffer gives 0 as well, which a caller would take for the end of the file.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return sys_failure("read", {}, errno);
    }
}

SysResult<std::size_t> read_some(int fd, std::span<char> buffer)
{
    return read_some(fd, std::as_writable_bytes(buffer));
}

SysResult<std::string> read_up_to(int fd, std::size_t limit)
{
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < limit) {
        // The request never passes the limit: for 70000 bytes the first read asks for at most
        // 65536, and after a full one the next asks for 4464.
        auto got = read_some(fd, std::span(buffer, std::min(sizeof buffer, limit - bytes.size())));
        // A failed read drops the bytes gathered so far.
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) break;
        bytes.append(buffer, *got);
    }
    return bytes;
}

SysResult<std::size_t> read_at(int fd, std::span<std::byte> buffer, std::uint64_t offset)
{
    for (;;) {
        // pread leaves the descriptor's own position alone, so these calls do not disturb a
        // read_some on the same descriptor.
        ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return sys_failure("pread", {}, errno);
    }
}

SysResult<std::size_t> read_at(int fd, std::span<char> buffer, std::uint64_t offset)
{
    return read_at(fd, std::as_writable_bytes(buffer), offset);
}

SysResult<void> write_all(int fd, std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return sys_failure("write", {}, errno);
        }
        // After a short write only the rest is sent: 4 of 10 bytes written leaves 6. On a later
        // failure the first part is already in the file, and the caller is not told how much.
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

SysResult<void> write_all(int fd, std::string_view bytes)
{
    return write_all(fd, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

SysResult<core::UniqueFd> create_exclusive(const std::filesystem::path& path, std::uint32_t mode)
{
    if (path_holds_nul(path)) return sys_failure("create", path, EINVAL);
    // O_EXCL makes the check and the creation one step, so two callers cannot both create the same
    // name.
    core::UniqueFd fd(::open(
        path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode)));
    if (!fd.is_open()) return sys_failure("create", path, errno);
    return fd;
}

SysResult<core::UniqueFd> open_for_append(const std::filesystem::path& path, std::uint32_t mode)
{
    if (path_holds_nul(path)) return sys_failure("open", path, EINVAL);
    // With O_APPEND the kernel moves to the end before each write. The mode counts only when the
    // file is created; an existing file keeps its own.
    core::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!fd.is_open()) return sys_failure("open", path, errno);
    return fd;
}

SysResult<std::uint64_t> copy_contents(int from, int to)
{
    std::uint64_t total = 0;
    // copy_file_range lets the kernel (or the file system) move the bytes;
    // where it is refused for this pair of files, a plain loop does the job.
    for (;;) {
        // The null offsets make the call use and advance the positions of both descriptors, so
        // each round goes on where the last one ended. One call asks for at most 1 GiB.
        ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied == 0) return total;
        if (copied > 0) {
            total += static_cast<std::uint64_t>(copied);
            continue;
        }
        if (errno == EINTR) continue;
        // The fallback is for a refusal on the first call, such as EXDEV for two file systems.
        // Once bytes have moved, an error is final.
        if (total != 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
            return sys_failure("copy_file_range", {}, errno);
        break;
    }
    char buffer[1 << 16];
    for (;;) {
        // Nothing has been copied yet, so total is 0 and both positions are where the caller left
        // them.
        auto got = read_some(from, std::span(buffer));
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) return total;
        auto put = write_all(to, std::string_view(buffer, *got));
        if (!put) return std::unexpected(std::move(put.error()));
        total += *got;
    }
}

SysResult<void> set_mode(int fd, std::uint32_t mode)
{
    // Unlike the mode given to open, this one is not cut down by the umask.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return sys_failure("fchmod", {}, errno);
    return {};
}

SysResult<void> sync_file_system(int fd)
{
    if (::syncfs(fd) != 0) return sys_failure("syncfs", {}, errno);
    return {};
}

SysResult<core::UniqueFd> open_folder(const std::filesystem::path& path)
{
    if (path_holds_nul(path)) return sys_failure("open", path, EINVAL);
    // O_DIRECTORY makes the open fail with ENOTDIR when the path leads to something other than a
    // folder.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.is_open()) return sys_failure("open", path, errno);
    return fd;
}

} // namespace quarnel::platform
