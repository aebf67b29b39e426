/*
 * Opens and reads files whose path may name anything. The type is checked on the open descriptor,
 * not on the path, so the file cannot be swapped between check and read. read_regular_file builds
 * on open_regular_file and adds the size limit.
 */
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::platform {

Result<core::UniqueFd> open_regular_file(const std::filesystem::path& path)
{
    if (path.native().find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
    // O_NOCTTY keeps a terminal device named by the path from becoming the process's controlling
    // terminal before fstat turns it away.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.is_open()) return fail(os_error_text(errno));
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    return fd;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes)
{
    core::UniqueFd fd = QZ_TRY(open_regular_file(path));
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
    auto too_large = [&] { return fail(fmt::format("file is larger than {} bytes", max_bytes)); };
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_large();
    // The size is only a hint (a file may grow while it is read): the read
    // stops one byte past the limit.
    std::string bytes;
    // The spare byte lets a file of unchanged size reach its end without growing the buffer, and
    // keeps the read length above zero, so 0 means the end.
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > max_bytes) return too_large();
            // With a limit of 100 and a file of 10 bytes that grew, the buffer goes from 11 to
            // 101, not 4118.
            bytes.resize(std::min(max_bytes + 1, bytes.size() * 2 + 4096));
        }
        ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > max_bytes) return too_large();
    bytes.resize(filled);
    return bytes;
}

} // namespace quarnel::platform
