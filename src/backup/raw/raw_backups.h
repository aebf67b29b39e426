// Raw backups: device backup folders in the standard layout as the backup
// engine leaves them, listed for the user's cleanup and deleted one at a time.
//
// The known roots are the folders under which raw backups are listed and may
// be deleted: the system's backup folder, the application's "Backups"
// folder, "iPhone_Backups" in Downloads, every registered backup location
// that exists, and every mounted external volume. A candidate is a folder one
// or two levels below a root holding "Info.plist", "Manifest.db" or
// "Manifest.plist" (a regular file, following links); the second level is
// examined only below a folder that holds none of them.
//
// Candidates follow the deletion guard's rules (deletion_guard.h): a folder
// is listed only when it is a real folder (no link) that the guard would
// accept as a device backup. The roots are walked by their resolved paths,
// so the listed paths name the folders without links and can be deleted as
// listed.
//
// Deletion is narrow. The folder must lie strictly inside a resolved root,
// where the listing finds candidates, and the deletion guard must accept it:
// named without links, no protected folder, holding only what a device
// backup holds, not a folder that the running direct backup writes into (or
// one that holds it). The guard checks again and removes the folder while the
// direct backup's start lock is held, so no backup starts into a folder being
// removed.
//
// Every function blocks on the file system (listing measures every file of
// every candidate) and may run on any thread but the main one.
#pragma once

#include "backup/deletion/deletion_guard.h"
#include "core/result.h"
#include "platform/volumes.h"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::backup::raw {

struct RawBackupCandidate {
    std::string path; // as found under its root, not resolved (lossy UTF-8)
    std::string display_name; // Info.plist "Device Name", else the folder's name
    std::uint64_t size_bytes = 0;
    std::uint64_t file_count = 0;
    // Info.plist, Manifest.db and Manifest.plist present and SnapshotState "finished".
    bool is_complete = false;
    // The resolved folder is the resolved target folder of the running direct backup.
    bool is_active = false;
    std::optional<std::uint64_t> last_modified_epoch_secs; // the folder's own, whole seconds
};

// Keys path, displayName, sizeBytes, sizeFormatted, fileCount, isComplete,
// isActive, lastModifiedEpochSecs.
nlohmann::ordered_json to_json(const RawBackupCandidate& candidate);

// The roots in order, without duplicates (compared component by component).
// The three home folders are taken without checking that they exist.
std::vector<std::filesystem::path> known_backup_roots(
    const platform::VolumeSources& volumes = platform::volume_sources());

// Appends the candidates among the sub-folders of `folder` (and, `depth`
// allowing, of their sub-folders) to `out`; `depth` is 2 for a root.
// Sub-folders that are links are skipped, so a `folder` given without links
// gives candidates named without links. A candidate already in `seen` is
// skipped; listed ones are added to it.
void inspect_raw_backup_folder(const std::filesystem::path& folder, int depth,
    const std::optional<std::filesystem::path>& active_target, std::set<std::filesystem::path>& seen,
    std::vector<RawBackupCandidate>& out);

// Every candidate under the known roots: roots in order, within a root in
// directory order; a folder reachable twice is listed once. Never fails.
// `backups` tells which one the running direct backup writes into.
std::vector<RawBackupCandidate> list_raw_backup_candidates(
    direct::DirectBackupState& backups, const platform::VolumeSources& volumes = platform::volume_sources());

// Deletes one raw backup folder and answers "Klasör kalıcı olarak silindi.".
// Fails with the guard's `invalid_deletion_path_text`, "Belirtilen klasör
// bulunamadı.", "Klasör çözümlenemedi: {}", "Güvenlik: Bu klasör bilinen
// yedek konumlarından biri içinde değil, bu araçla silinemez.", "Bu klasörde
// şu anda aktif bir yedekleme sürüyor; önce durdurun.", "Güvenlik: Bu klasör
// bir ham yedek klasörü değil, bu araçla silinemez." or "Klasör silinirken
// bir hata oluştu: {}" (OS error texts).
Result<std::string> delete_raw_backup_folder(direct::DirectBackupState& backups, std::string_view path,
    const platform::VolumeSources& volumes = platform::volume_sources());

// The pieces deletion and pruning share.

// The folder resolved through its links, when it lies strictly inside a
// resolved known root. Fails with "Klasör çözümlenemedi: {}" or the
// "Güvenlik: … içinde değil …" text above.
Result<std::filesystem::path> resolve_folder_inside_roots(
    const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// What the raw-backup cleanup answers for the guard's refusals ("Güvenlik:
// Bu klasör bir ham yedek klasörü değil …", "Bu klasörde şu anda aktif bir
// yedekleme sürüyor …") and for a failed removal (`removal_failed_prefix`
// followed by the OS error text).
deletion::DeletionAnswers raw_backup_answers(std::string_view removal_failed_prefix);

// The cleanup's own rule, for the guard: the folder lies where the listing
// finds candidates, a child of a resolved root or a grandchild below a child
// that holds none of "Info.plist", "Manifest.db" and "Manifest.plist".
deletion::DeletionCheck raw_backup_position_check(std::vector<std::filesystem::path> roots);

} // namespace quarnel::backup::raw
