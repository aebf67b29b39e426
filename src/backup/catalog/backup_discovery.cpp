/*
 * Builds an ordered list of root folders and searches each of them down to two levels for folders
 * that `read_backup_summary` accepts. `list_local_backups` drives the work: it passes the roots to
 * a single `Scan`, takes the result and then registers what was found. The scan keeps its findings
 * from one root to the next, which is how a path met under two roots is listed once. Registration
 * feeds the roots of later listings through `read_backup_locations`, not those of the current one.
 */
#include "backup/catalog/backup_discovery.h"

#include "backup/catalog/backup_locations.h"
#include "backup/format/folder_classification.h"
#include "core/path_handle.h"
#include "platform/disk_space.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"
#include "platform/paths.h"

#include <algorithm>

namespace quarnel::backup::catalog {

namespace fs = std::filesystem;

namespace {

// Being roots of their own, these folders are searched two levels below themselves. From the
// volume's folder alone the walk would end at Backups/x, and a backup at Apple/MobileSync/Backup/x
// would be out of reach.
constexpr const char* volume_backup_folders[] = {
    "iPhone_Backups",
    "Backups",
    "iOS_Backups",
    "Backup",
    "Apple/MobileSync/Backup",
};

bool exists_following_links(const fs::path& path)
{
    return platform::file_status(path).has_value();
}

void add_root(std::vector<fs::path>& roots, const fs::path& candidate)
{
    // The first mention of a path fixes its place in the order; a registered folder that equals an
    // earlier root neither repeats nor moves it.
    bool taken = std::any_of(roots.begin(), roots.end(),
        [&](const fs::path& root) { return platform::same_path(root, candidate); });
    if (!taken) roots.push_back(candidate);
}

// The sub-folders of a folder in directory order; an unreadable folder has none.
std::vector<fs::path> sub_folders(const fs::path& folder)
{
    std::vector<fs::path> found;
    auto entries = platform::list_folder(folder);
    if (!entries) return found;
    for (const auto& entry : *entries)
        if (auto child = folder / entry.name; format::is_existing_folder(child))
            found.push_back(std::move(child));
    return found;
}

class Scan {
public:
    void visit_root(const fs::path& root)
    {
        if (!exists_following_links(root)) return;
        if (try_candidate(root)) return;
        for (const auto& child : sub_folders(root)) {
            // A child that is itself a backup is not searched further, so its inner folders are
            // not tried as candidates.
            if (try_candidate(child)) continue;
            for (const auto& grandchild : sub_folders(child))
                try_candidate(grandchild);
        }
    }

    // Moves the list out, so call it once, after the last root has been visited.
    std::vector<BackupSummary> take() { return std::move(m_found); }

private:
    // True when the folder is a backup (listed now or already).
    bool try_candidate(const fs::path& folder)
    {
        auto summary = read_backup_summary(folder);
        if (!summary) return false;
        // Compares the path text, not the folder behind it: one folder reached through a symbolic
        // link and through its real path gives two entries.
        bool listed = std::any_of(m_found.begin(), m_found.end(),
            [&](const BackupSummary& other) { return other.path == summary->path; });
        if (!listed) m_found.push_back(std::move(*summary));
        // A repeated backup also answers true; otherwise `visit_root` would start to descend into
        // it.
        return true;
    }

    std::vector<BackupSummary> m_found;
};

} // namespace

std::vector<fs::path> backup_scan_roots(const platform::VolumeSources& volumes)
{
    std::vector<fs::path> roots;
    if (auto system = platform::system_backup_dir()) add_root(roots, *system);
    if (auto app = platform::app_support_dir()) add_root(roots, *app / "Backups");
    if (auto downloads = platform::downloads_dir()) add_root(roots, *downloads / "iPhone_Backups");

    for (const auto& location : read_backup_locations())
        add_root(roots, location);

    for (const auto& volume : platform::list_volumes(volumes)) {
        if (volume.is_startup_volume) continue;
        // When the space query fails the total stays 0 and `is_external_volume` still decides
        // about the volume.
        std::uint64_t total = 0;
        if (auto space = platform::free_disk_space(volume.path)) total = space->total_bytes;
        if (!platform::is_external_volume(volume.path, total, volumes)) continue;
        add_root(roots, volume.path);
        for (const char* name : volume_backup_folders)
            if (exists_following_links(volume.path / name)) add_root(roots, volume.path / name);
    }
    return roots;
}

std::vector<BackupSummary> list_local_backups(const platform::VolumeSources& volumes)
{
    Scan scan;
    for (const auto& root : backup_scan_roots(volumes))
        scan.visit_root(root);
    auto found = scan.take();
    // Registered so that the next listing scans each as a root of its own,
    // wherever it was found; a failed registration only loses that.
    for (const auto& summary : found)
        (void)append_backup_location(core::path_from_handle(summary.path));
    return found;
}

} // namespace quarnel::backup::catalog
