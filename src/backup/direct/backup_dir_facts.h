// Facts about backup folders that the direct backup and the backup store's
// cleanup share: how much a folder holds, whether it looks like a device
// backup, and which backup under a root is the newest.
//
// None of them fails; they block on the file system only and may run on any thread
// (a command task or the blocking pool; never the main thread, since a
// measurement walks every file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quarnel::backup::direct {

struct DirSize {
    std::uint64_t total_bytes = 0;
    std::uint64_t file_count = 0;
};

// Regular files below `folder`, recursively. Entries are examined without
// following symbolic links: folders are descended into, regular files counted,
// links and other entries ignored. Folders that cannot be listed and entries
// that cannot be read are skipped.
DirSize measure_dir_size(const std::filesystem::path& folder);

// True when `folder` (following symbolic links) is a directory and the
// metadata of its "Info.plist" and "Manifest.db" can both be read, whatever
// kind of entry they are.
bool looks_like_backup_dir(const std::filesystem::path& folder);

// The backup folder under `root`. With a UDID only root / UDID is looked at,
// and only when the UDID has a device's form (so "../x" never leaves the
// root). Without one, the entry of the root that looks like a backup and
// whose "Manifest.db" is the most recently modified (an unreadable time
// counts as the epoch; of equal times the one listed later wins). None when
// nothing qualifies.
std::optional<std::filesystem::path> find_newest_backup_dir(
    const std::filesystem::path& root, const std::optional<std::string>& udid);

} // namespace quarnel::backup::direct
