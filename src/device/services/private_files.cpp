#include "device/services/private_files.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quarnel::device::services {

namespace fs = std::filesystem;

Result<void> make_private_folder(const fs::path& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return fail(fmt::format("{} is not a private folder", path.string()));
    return {};
}

Result<ReplacingFile> ReplacingFile::create(const fs::path& target)
{
    fs::path temporary
        = target.parent_path() / fmt::format(".{}.quarnel-{}.tmp", target.filename().string(), ::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("open {}: {}", temporary.string(), os_error_text(errno)));
    return ReplacingFile(target, temporary, fd);
}

ReplacingFile::ReplacingFile(fs::path target, fs::path temporary, int fd)
    : m_target(std::move(target))
    , m_temporary(std::move(temporary))
    , m_fd(fd)
{
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : m_target(std::move(other.m_target))
    , m_temporary(std::move(other.m_temporary))
    , m_fd(std::exchange(other.m_fd, -1))
{
}

ReplacingFile::~ReplacingFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temporary.c_str());
    }
}

Result<void> ReplacingFile::write(std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        ssize_t count = ::write(m_fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return fail(fmt::format("write {}: {}", m_temporary.string(), os_error_text(errno)));
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return {};
}

Result<void> ReplacingFile::commit()
{
    int fd = std::exchange(m_fd, -1);
    bool closed = ::close(fd) == 0;
    if (!closed || ::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        std::string error = os_error_text(errno);
        ::unlink(m_temporary.c_str());
        return fail(fmt::format("rename {}: {}", m_target.string(), error));
    }
    return {};
}

Result<void> replace_file(const fs::path& target, std::span<const std::byte> bytes)
{
    auto file = QZ_TRY(ReplacingFile::create(target));
    QZ_TRY(file.write(bytes));
    return file.commit();
}

} // namespace quarnel::device::services
