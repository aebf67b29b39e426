// The end of a direct-backup job. Exactly one waiter runs per job, on a
// thread of its own: `backup_completion_waiter` for an engine this process
// started (it waits for the child), `adopt_orphan_backup_waiter` for one left
// running by an earlier run (it watches the process descriptor). When the
// engine is gone the waiter releases the job slot (only its own generation),
// stops the poller, verifies what the engine left on disk and sends the
// job's one final "direct-backup-progress" event.
#pragma once

#include "backup/direct/backup_dir_facts.h"
#include "backup/direct/backup_environment.h"
#include "backup/direct/backup_progress.h"
#include "backup/direct/direct_backup_job.h"
#include "backup/direct/engine_output.h"
#include "runtime/application.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quarnel::backup::direct {

struct WaiterInputs {
    runtime::ApplicationHandle app;
    DirectBackupState& state; // the application's, which `app` keeps alive
    std::filesystem::path target_dir;
    std::optional<std::string> udid;
    std::shared_ptr<const platform::ProcessHandle> engine;
    std::shared_ptr<JobControl> control;
    std::uint64_t generation = 0;
    std::shared_ptr<SharedEngineOutput> output; // started engines only
    std::shared_ptr<const BackupEnvironment> environment;
    // When the job began (the engine's start, or its adoption): a backup
    // counts as this job's only when its Status.plist was written since.
    std::filesystem::file_time_type started_at = std::filesystem::file_time_type::min();
};

// How long the completion waiter waits for the output readers to reach the
// end of the engine's pipes once the engine has exited.
inline constexpr std::chrono::milliseconds output_drain_limit { 2000 };

// Why a found folder whose snapshot is "finished" is not this job's verified
// backup, or none when it is: its Status.plist was not written since
// `started_at` (an older backup), or its Info.plist, Manifest.plist or
// Manifest.db (with its `Files` table) do not read as a backup's. Blocks on
// file I/O.
std::optional<std::string> verify_finished_backup(
    const std::filesystem::path& folder, std::filesystem::file_time_type started_at);

// Thread bodies; each sends one final event and ends.
void backup_completion_waiter(WaiterInputs inputs);
void adopt_orphan_backup_waiter(WaiterInputs inputs);

// How a job ended, and which folder its counts come from.
struct BackupOutcome {
    std::string status_message;
    std::optional<std::string> error;
    std::optional<std::filesystem::path> counted_folder; // none: the counts are 0
    bool completed = false; // "Backup completed": `counted_folder` is the verified backup
};

// What the completion waiter knows once the engine has ended.
struct StartedEngineEnd {
    bool succeeded = false; // exited by itself with status 0
    bool cancel_requested = false;
    bool watchdog_tripped = false;
    bool device_lost = false; // the poller stopped the engine of a lost device
    std::optional<std::string> error; // recorded from the output
    std::deque<std::string> recent_lines;
    std::optional<std::filesystem::path> found; // the backup folder
    std::optional<std::string> snapshot_state; // of the found folder
    // Why the found, finished folder is not this job's verified backup.
    std::optional<std::string> not_verified;
    std::filesystem::path target_dir;
};
BackupOutcome decide_started_outcome(const StartedEngineEnd& end);

// What the orphan waiter knows: neither an exit status nor the output.
struct AdoptedEngineEnd {
    bool cancel_requested = false;
    bool device_lost = false;
    std::optional<std::filesystem::path> found;
    std::optional<std::string> snapshot_state;
    std::optional<std::string> not_verified;
    std::filesystem::path target_dir;
};
BackupOutcome decide_adopted_outcome(const AdoptedEngineEnd& end);

// The final event of an outcome with the counts of its folder.
BackupProgress final_progress(const BackupOutcome& outcome, DirSize counts);

} // namespace quarnel::backup::direct
