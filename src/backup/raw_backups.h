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
// Deletion is narrow. The folder is resolved through its links; it must lie
// strictly inside a resolved root, must not be a folder that the running
// direct backup writes into (or one that holds it), and must still be a
// candidate in the sense above, itself no link. The checks are made again
// and the removal runs while the direct backup's start lock is held, so no
// backup starts into a folder being removed.
//
// Every function blocks on the file system (listing measures every file of
// every candidate) and may run on any thread but the main one.
#pragma once

#include "common/result.h"
#include "platform/volumes.h"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::backup {

struct RawBackupCandidate {
    std::string path;          // as found under its root, not resolved (lossy UTF-8)
    std::string display_name;  // Info.plist "Device Name", else the folder's name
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
// allowing, of their sub-folders) to `out`; `depth` is 2 for a root. A
// candidate whose resolved path is in `seen` is skipped; listed ones are
// added to it.
void inspect_raw_backup_folder(const std::filesystem::path& folder, int depth,
    const std::optional<std::filesystem::path>& active_target, std::set<std::filesystem::path>& seen,
    std::vector<RawBackupCandidate>& out);

// Every candidate under the known roots: roots in order, within a root in
// directory order; a folder reachable twice is listed once. Never fails.
std::vector<RawBackupCandidate> list_raw_backup_candidates(
    const platform::VolumeSources& volumes = platform::volume_sources());

// Deletes one raw backup folder and answers "Klasör kalıcı olarak silindi.".
// Fails with "Belirtilen klasör bulunamadı.", "Klasör çözümlenemedi: {}",
// "Güvenlik: Bu klasör bilinen yedek konumlarından biri içinde değil, bu
// araçla silinemez.", "Bu klasörde şu anda aktif bir yedekleme sürüyor; önce
// durdurun.", "Güvenlik: Bu klasör bir ham yedek klasörü değil, bu araçla
// silinemez." or "Klasör silinirken bir hata oluştu: {}" (OS error texts).
Result<std::string> delete_raw_backup_folder(
    const std::filesystem::path& path, const platform::VolumeSources& volumes = platform::volume_sources());

// The pieces deletion and pruning share.

// The folder resolved through its links, when it lies strictly inside a
// resolved known root. Fails with "Klasör çözümlenemedi: {}" or the
// "Güvenlik: … içinde değil …" text above.
Result<std::filesystem::path> resolve_folder_inside_roots(
    const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// The checks of a resolved folder made before it is removed: not the running
// backup's target folder nor inside or around it, a candidate one or two
// levels below a resolved root, no link. Fails with the texts above. Callers
// that remove the folder afterwards hold `direct_backup::hold_backup_starts()`
// from these checks to the end of the removal (`remove_raw_backup_folder`).
Result<void> check_raw_backup_removable(
    const std::filesystem::path& resolved, const std::vector<std::filesystem::path>& roots);

// Under the start lock: the checks again, then the folder with everything in
// it (links met inside are removed, never followed). A removal failure fails
// with `failure_prefix` followed by the OS error text.
Result<void> remove_raw_backup_folder(const std::filesystem::path& resolved,
    const std::vector<std::filesystem::path>& roots, std::string_view failure_prefix);

} // namespace quarnel::backup
