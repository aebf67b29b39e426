#include "backup/direct/backup_dir_facts.h"

#include "backup/layout/backup_layout.h"
#include "device/pairing/pairing.h"
#include "platform/files/descriptors.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"

#include <vector>

namespace quarnel::backup::direct {

namespace fs = std::filesystem;

namespace {

// Walks with descriptors (openat/fstatat) rather than by joined paths, so a
// deep tree costs no long path strings and a folder renamed during the walk
// is not re-entered by name. The stack of open folders is explicit: a backup
// store is only two levels deep, but a folder given here may be anything.
struct ListedFolder {
    core::UniqueFd fd;
    std::vector<platform::FolderEntry> entries;
    std::size_t next = 0;
};

void walk(core::UniqueFd folder, DirSize& size)
{
    std::vector<ListedFolder> stack;
    auto enter = [&](core::UniqueFd fd) {
        auto entries = platform::list_folder(fd.get());
        if (entries) stack.push_back({ std::move(fd), std::move(*entries) });
    };
    enter(std::move(folder));
    while (!stack.empty()) {
        auto& current = stack.back();
        if (current.next == current.entries.size()) {
            stack.pop_back();
            continue;
        }
        const auto& name = current.entries[current.next++].name;
        auto status = platform::status_at(current.fd.get(), name, platform::Follow::No);
        if (!status) continue;
        if (status->is_regular()) {
            size.total_bytes += status->size;
            size.file_count += 1;
        } else if (status->is_directory()) {
            // Entering may grow the stack: `current` is not used after this.
            if (auto child = platform::open_folder_at(current.fd.get(), name)) enter(std::move(*child));
        }
    }
}

bool metadata_readable(const fs::path& path)
{
    return platform::file_status(path).has_value();
}

} // namespace

DirSize measure_dir_size(const fs::path& folder)
{
    DirSize size;
    // The folder itself may be reached through a link; what lies below it is
    // never followed.
    if (auto fd = platform::open_folder(folder)) walk(std::move(*fd), size);
    return size;
}

bool looks_like_backup_dir(const fs::path& folder)
{
    auto status = platform::file_status(folder);
    if (!status || !status->is_directory()) return false;
    return metadata_readable(folder / layout::info_file) && metadata_readable(folder / layout::index_file);
}

std::optional<fs::path> find_newest_backup_dir(const fs::path& root, const std::optional<std::string>& udid)
{
    if (udid) {
        if (!device::pairing::is_device_udid(*udid)) return std::nullopt;
        fs::path folder = root / *udid;
        if (looks_like_backup_dir(folder)) return folder;
        return std::nullopt;
    }
    auto entries = platform::list_folder(root);
    if (!entries) return std::nullopt;
    std::optional<fs::path> newest;
    std::pair<std::int64_t, std::int64_t> newest_time {}; // seconds, nanoseconds
    for (const auto& entry : *entries) {
        fs::path candidate = root / entry.name;
        if (!looks_like_backup_dir(candidate)) continue;
        std::pair<std::int64_t, std::int64_t> modified {};
        if (auto status = platform::file_status(candidate / layout::index_file))
            modified = { status->modified_seconds, status->modified_nanoseconds };
        if (!newest || modified >= newest_time) {
            newest = candidate;
            newest_time = modified;
        }
    }
    return newest;
}

} // namespace quarnel::backup::direct
