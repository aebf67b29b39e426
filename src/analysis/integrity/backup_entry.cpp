#include "analysis/integrity/backup_entry.h"

#include "platform/files/descriptors.h"
#include "platform/files/folders.h"
#include "platform/files/regular_files.h"
#include "platform/volumes.h"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <optional>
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

// Hands each component of a relative name to `take`; false when one of them
// is not a normal one, or there is none. Repeated and trailing separators
// are no components.
template<typename Take> bool each_normal_component(std::string_view name, Take&& take)
{
    if (name.empty() || name.front() == '/') return false;
    bool any = false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = std::min(name.find('/', start), name.size());
        auto part = name.substr(start, end - start);
        if (part == "." || part == "..") return false;
        if (!part.empty()) {
            take(part);
            any = true;
        }
        start = end + 1;
    }
    return any;
}

// The components of a relative name; none when one of them is not a normal one.
std::optional<std::vector<std::string_view>> normal_components(std::string_view name)
{
    std::vector<std::string_view> parts;
    if (!each_normal_component(name, [&](std::string_view part) { parts.push_back(part); }))
        return std::nullopt;
    return parts;
}

enum class Position : std::uint8_t { Folder, Last };

// Why `name` in `dir` could not be opened. A component that is a link is
// never entered; a last one that is no regular file is not a stored file; the
// rest is the system's refusal.
EntryStatus refused(int dir, const std::string& name, int open_error, Position position)
{
    if (open_error == ENOENT) return EntryStatus::Missing;
    auto seen = platform::status_at(dir, name, platform::Follow::No);
    if (!seen) return seen.error().is(ENOENT) ? EntryStatus::Missing : EntryStatus::Unreadable;
    if (seen->is_link()) return EntryStatus::Invalid;
    if (position == Position::Last && !seen->is_regular()) return EntryStatus::Invalid;
    return EntryStatus::Unreadable;
}

} // namespace

bool is_normal_relative_path(std::string_view relative_path)
{
    // Every row is checked: walked in place, nothing collected.
    return each_normal_component(relative_path, [](std::string_view) {});
}

bool is_within(const fs::path& path, const fs::path& folder)
{
    return platform::path_is_within(path, folder);
}

Result<BackupRoot> BackupRoot::open(const fs::path& canonical_folder)
{
    auto folder = platform::open_folder(canonical_folder);
    if (!folder) return platform::fail_os(folder.error());
    return BackupRoot(canonical_folder, std::move(*folder));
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
        auto folder = platform::open_folder_at(dir, name);
        if (!folder)
            return std::unexpected(refused(dir, name, folder.error().error_number, Position::Folder));
        parent.folder = std::move(*folder);
        dir = parent.folder.get();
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
    auto fd = platform::open_folder_at(m_fd.get(), folder);
    if (!fd) return std::unexpected(refused(m_fd.get(), folder, fd.error().error_number, Position::Folder));
    return std::move(*fd);
}

EntryResult<core::UniqueFd> BackupRoot::open_file_at(int dir, const std::string& name)
{
    auto file = platform::open_regular_at(dir, name);
    if (file) return std::move(*file);
    if (file.error().is(platform::SysFault::NotRegular)) return std::unexpected(EntryStatus::Invalid);
    return std::unexpected(refused(dir, name, file.error().error_number, Position::Last));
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
    auto seen = platform::status_at(parent->fd, parent->name, platform::Follow::No);
    if (!seen)
        return std::unexpected(seen.error().is(ENOENT) ? EntryStatus::Missing : EntryStatus::Unreadable);
    if (seen->is_link()) return std::unexpected(EntryStatus::Invalid);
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
        auto got = platform::read_some(fd, buffer);
        if (!got) return std::unexpected(EntryStatus::Unreadable);
        if (*got == 0) return total;
        total = add_saturating(total, static_cast<std::uint64_t>(*got));
    }
}

Result<std::string> read_open_file(int fd, std::size_t max_bytes)
{
    std::string content;
    char chunk[65536];
    for (;;) {
        auto got = platform::read_some(fd, std::span(chunk));
        if (!got) return platform::fail_os(got.error());
        if (*got == 0) return content;
        if (content.size() + *got > max_bytes)
            return fail(fmt::format("file is larger than {} bytes", max_bytes));
        content.append(chunk, *got);
    }
}

} // namespace quarnel::analysis::integrity
