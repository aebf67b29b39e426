// What a backup being written into the system's backup folder looks like
// right now: which device folder is being written, how much it holds and
// whether it is still growing. Only reads; the system's backup folder is
// never created here.
//
// Blocks on the file system (a walk three levels deep); a command task, never
// the main thread. Never fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quarnel::backup::catalog {

// A folder counts as being written while its newest entry is younger than this.
inline constexpr std::chrono::seconds active_writing_window { 45 };

struct LiveBackupStatus {
    bool has_backup_dir = false;
    bool is_actively_writing = false;
    std::uint64_t total_files = 0; // regular files, three levels deep
    std::uint64_t total_bytes = 0;
    std::optional<std::string> active_backup_name; // the watched folder's name
    std::optional<std::string> snapshot_state; // from its Status.plist
    std::optional<std::uint64_t> last_modified_epoch_secs;
};

// Keys hasBackupDir, isActivelyWriting, totalFiles, totalBytes,
// formattedSize, activeBackupName, snapshotState, lastModifiedEpochSecs.
nlohmann::ordered_json to_json(const LiveBackupStatus& status);

// The status of the device folder `udid` in the system's backup folder, or,
// without one, of the sub-folder modified last. `has_backup_dir` is false
// when the system's backup folder does not exist or cannot be listed. A
// `udid` that is not one plain folder name names no folder. `now` is the
// moment the age of the newest entry is measured against.
LiveBackupStatus get_live_backup_status(const std::optional<std::string>& udid,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

} // namespace quarnel::backup::catalog
