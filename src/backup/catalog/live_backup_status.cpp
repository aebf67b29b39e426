#include "backup/catalog/live_backup_status.h"

#include "backup/format/folder_classification.h"
#include "core/byte_counts.h"
#include "core/utf8.h"
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

namespace quarnel::backup::catalog {

namespace fs = std::filesystem;

namespace {

// Levels of the watched folder examined: its entries, theirs, and theirs.
constexpr int walk_depth = 3;

using Stamp = std::pair<std::int64_t, std::int64_t>; // seconds, nanoseconds since 1970

bool is_folder_following_links(const fs::path& path, struct stat* info = nullptr)
{
    struct stat own { };
    struct stat& target = info ? *info : own;
    return ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
}

Stamp stamp_of(const struct stat& info)
{
    return { info.st_mtim.tv_sec, info.st_mtim.tv_nsec };
}

struct Walk {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::optional<Stamp> latest;

    void visit(const fs::path& folder, int depth)
    {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return;
        while (dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            fs::path child = folder / entry->d_name;
            struct stat own { };
            if (::lstat(child.c_str(), &own) != 0) continue;
            if (!latest || stamp_of(own) > *latest) latest = stamp_of(own);
            struct stat target { };
            if (::stat(child.c_str(), &target) != 0) continue;
            if (S_ISREG(target.st_mode)) {
                files += 1;
                // The entry's own size: a link to a file adds the link's.
                bytes += static_cast<std::uint64_t>(own.st_size);
            } else if (S_ISDIR(target.st_mode) && depth > 1) {
                visit(child, depth - 1);
            }
        }
        ::closedir(dir);
    }
};

LiveBackupStatus empty_status(bool has_backup_dir)
{
    return LiveBackupStatus { .has_backup_dir = has_backup_dir };
}

bool is_plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

// The sub-folder of `root` whose own modification time is the latest; of two
// equal times the first listed. None when `root` cannot be listed (then
// `listed` stays false) or has no sub-folder.
std::optional<fs::path> newest_sub_folder(const fs::path& root, bool& listed)
{
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return std::nullopt;
    listed = true;
    std::optional<fs::path> newest;
    Stamp newest_stamp {};
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        fs::path child = root / entry->d_name;
        struct stat info { };
        if (!is_folder_following_links(child, &info)) continue;
        if (!newest || stamp_of(info) > newest_stamp) {
            newest = child;
            newest_stamp = stamp_of(info);
        }
    }
    ::closedir(dir);
    return newest;
}

} // namespace

nlohmann::ordered_json to_json(const LiveBackupStatus& status)
{
    auto optional = [](const auto& value) -> nlohmann::ordered_json {
        if (!value) return nullptr;
        return *value;
    };
    return {
        { "hasBackupDir", status.has_backup_dir },
        { "isActivelyWriting", status.is_actively_writing },
        { "totalFiles", status.total_files },
        { "totalBytes", status.total_bytes },
        { "formattedSize", core::format_size(status.total_bytes) },
        { "activeBackupName", optional(status.active_backup_name) },
        { "snapshotState", optional(status.snapshot_state) },
        { "lastModifiedEpochSecs", optional(status.last_modified_epoch_secs) },
    };
}

LiveBackupStatus get_live_backup_status(
    const std::optional<std::string>& udid, std::chrono::system_clock::time_point now)
{
    auto root = platform::system_backup_dir();
    if (!root) return empty_status(false);
    // Reading only: a missing system folder is reported, never made.
    struct stat root_info { };
    if (::stat(root->c_str(), &root_info) != 0) return empty_status(false);

    fs::path watched;
    if (udid) {
        // A name that climbs out of or below the system folder names no device folder.
        if (!is_plain_name(*udid)) return empty_status(true);
        watched = *root / *udid;
        if (!is_folder_following_links(watched)) return empty_status(true);
    } else {
        bool listed = false;
        auto newest = newest_sub_folder(*root, listed);
        if (!listed) return empty_status(false);
        if (!newest) return empty_status(true);
        watched = *newest;
    }

    LiveBackupStatus status { .has_backup_dir = true };
    status.active_backup_name = core::utf8_lossy(watched.filename().native());

    Walk walk;
    walk.visit(watched, walk_depth);
    status.total_files = walk.files;
    status.total_bytes = walk.bytes;
    if (walk.latest) {
        auto latest = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(walk.latest->first) + std::chrono::nanoseconds(walk.latest->second)));
        if (latest <= now)
            status.is_actively_writing
                = std::chrono::floor<std::chrono::seconds>(now - latest) < active_writing_window;
        if (walk.latest->first >= 0)
            status.last_modified_epoch_secs = static_cast<std::uint64_t>(walk.latest->first);
    }
    status.snapshot_state = format::read_snapshot_state(watched);
    return status;
}

} // namespace quarnel::backup::catalog
