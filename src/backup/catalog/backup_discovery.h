// Finding the backups of this computer: the folders where backups normally
// lie, the registered folders and the external volumes, each looked at two
// levels deep, every backup found described as a `BackupSummary` and
// registered so that the next listing finds it again.
#pragma once

#include "backup/catalog/backup_summary.h"
#include "platform/volumes.h"

#include <filesystem>
#include <vector>

namespace quarnel::backup::catalog {

// The roots, in order, no two the same path (component by component):
//   1. the system's backup folder (~/.local/share/MobileSync/Backup), the
//      application's (~/.local/share/Quarnel/Backups) and
//      Downloads/"iPhone_Backups", each when its base folder is known, without
//      checking that they exist;
//   2. every registered folder that exists, in file order;
//   3. every external volume (not the startup volume) in mount order: the
//      volume's folder, then its sub-folders "iPhone_Backups", "Backups",
//      "iOS_Backups", "Backup" and "Apple/MobileSync/Backup" that exist.
// Blocks on file I/O; any thread.
std::vector<std::filesystem::path> backup_scan_roots(
    const platform::VolumeSources& volumes = platform::volume_sources());

// Every backup under the roots in discovery order (roots in order, entries in
// directory order, nothing sorted): a root that is itself a backup, else its
// sub-folders that are backups, else their sub-folders that are; a path text
// met twice is listed once. Registers the folder of every backup listed
// (failures ignored). Never fails; unreadable folders and files are skipped.
// Blocks on file and database I/O for as long as the scan takes: command
// tasks only.
std::vector<BackupSummary> list_local_backups(
    const platform::VolumeSources& volumes = platform::volume_sources());

} // namespace quarnel::backup::catalog
