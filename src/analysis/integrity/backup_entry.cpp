#include "analysis/integrity/backup_entry.h"

#include "platform/volumes.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quarnel::analysis::integrity {

namespace fs = std::filesystem;

std::string_view status_text(EntryStatus status)
{
    switch (status) {
    case EntryStatus::Missing:
        return "missing";
    case EntryStatus::Unreadable:
        return "unreadable";
    case EntryStatus::Invalid:
        return "invalid";
    }
    return "invalid";
}

namespace {

// The components of a relative name; none when one of them is not a normal
// one. Repeated and trailing separators are no components.
std::optional<std::vector<std::string_view>> normal_components(std::string_view name)
{
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        auto part = name.substr(start, end - start);
        if (part == "." || part == "..") return std::nullopt;
        if (!part.empty()) parts.push_back(part);
        start = end + 1;
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

enum class Position : std::uint8_t { Folder, Last };

// Why `name` in `dir` could not be opened. A component that is a link is
// never entered; a last one that is no regular file is not a stored file; the
// rest is the system's refusal.
EntryStatus refused(int dir, const std::string& name, int open_error, Position position)
{
    if (open_error == ENOENT) return EntryStatus::Missing;
    struct stat seen { };
    if (::fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? EntryStatus::Missing : EntryStatus::Unreadable;
    if (S_ISLNK(seen.st_mode)) return EntryStatus::Invalid;
    if (position == Position::Last && !S_ISREG(seen.st_mode)) return EntryStatus::Invalid;
    return EntryStatus::Unreadable;
}

} // namespace

bool is_normal_relative_path(std::string_view relative_path)
{
    return normal_components(relative_path).has_value();
}

bool is_within(const fs::path& path, const fs::path& folder)
{
    return platform::path_is_within(path, folder);
}

Result<BackupRoot> BackupRoot::open(const fs::path& canonical_folder)
{
    int fd = ::open(canonical_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    return BackupRoot(canonical_folder, core::UniqueFd(fd));
}

// The folder that holds the last component, entered one folder at a time
// without following a link, and that component's name.
EntryResult<BackupRoot::Parent> BackupRoot::enter_parent(std::string_view relative_name) const
{
    auto parts = normal_components(relative_name);
    if (!parts) return std::unexpected(EntryStatus::Invalid);
    Parent parent;
    int dir = m_fd.get();
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        std::string name((*parts)[i]);
        int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::unexpected(refused(dir, name, errno, Position::Folder));
        parent.folder.reset(fd);
        dir = fd;
    }
    parent.fd = dir;
    parent.name = std::string(parts->back());
    return parent;
}

EntryResult<core::UniqueFd> BackupRoot::open_folder(std::string_view name) const
{
    auto parts = normal_components(name);
    if (!parts || parts->size() != 1) return std::unexpected(EntryStatus::Invalid);
    std::string folder(parts->front());
    core::UniqueFd fd(::openat(m_fd.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.is_open()) return std::unexpected(refused(m_fd.get(), folder, errno, Position::Folder));
    return fd;
}

EntryResult<core::UniqueFd> BackupRoot::open_file_at(int dir, const std::string& name)
{
    core::UniqueFd file(
        ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.is_open()) return std::unexpected(refused(dir, name, errno, Position::Last));
    struct stat opened { };
    if (::fstat(file.get(), &opened) != 0) return std::unexpected(EntryStatus::Unreadable);
    if (!S_ISREG(opened.st_mode)) return std::unexpected(EntryStatus::Invalid);
    return file;
}

EntryResult<core::UniqueFd> BackupRoot::open_file(std::string_view relative_name) const
{
    auto parent = enter_parent(relative_name);
    if (!parent) return std::unexpected(parent.error());
    return open_file_at(parent->fd, parent->name);
}

EntryResult<fs::path> BackupRoot::resolve(std::string_view relative_name) const
{
    auto parent = enter_parent(relative_name);
    if (!parent) return std::unexpected(parent.error());
    struct stat seen { };
    if (::fstatat(parent->fd, parent->name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(errno == ENOENT ? EntryStatus::Missing : EntryStatus::Unreadable);
    if (S_ISLNK(seen.st_mode)) return std::unexpected(EntryStatus::Invalid);
    fs::path path = m_path;
    auto parts = normal_components(relative_name);
    for (auto part : *parts)
        path /= fs::path(std::string(part));
    return path;
}

EntryResult<std::uint64_t> count_file_bytes(int fd, std::span<std::byte> buffer)
{
    std::uint64_t total = 0;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(EntryStatus::Unreadable);
        }
        if (got == 0) return total;
        total = add_saturating(total, static_cast<std::uint64_t>(got));
    }
}

Result<std::string> read_open_file(int fd, std::size_t max_bytes)
{
    std::string content;
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (got == 0) return content;
        if (content.size() + static_cast<std::size_t>(got) > max_bytes)
            return fail(fmt::format("file is larger than {} bytes", max_bytes));
        content.append(chunk, static_cast<std::size_t>(got));
    }
}

} // namespace quarnel::analysis::integrity
