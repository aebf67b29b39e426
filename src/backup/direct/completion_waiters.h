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

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quarnel::backup::direct {

struct WaiterInputs {
    runtime::ApplicationHandle app;
    std::filesystem::path target_dir;
    std::optional<std::string> udid;
    std::shared_ptr<const platform::ProcessHandle> engine;
    std::shared_ptr<JobControl> control;
    std::uint64_t generation = 0;
    std::shared_ptr<SharedEngineOutput> output; // started engines only
    std::shared_ptr<const BackupEnvironment> environment;
};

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
    std::optional<std::string> error; // recorded from the output
    std::deque<std::string> recent_lines;
    std::optional<std::filesystem::path> found; // the backup folder
    std::optional<std::string> snapshot_state; // of the found folder
    std::filesystem::path target_dir;
};
BackupOutcome decide_started_outcome(const StartedEngineEnd& end);

// What the orphan waiter knows: neither an exit status nor the output.
struct AdoptedEngineEnd {
    bool cancel_requested = false;
    std::optional<std::filesystem::path> found;
    std::optional<std::string> snapshot_state;
    std::filesystem::path target_dir;
};
BackupOutcome decide_adopted_outcome(const AdoptedEngineEnd& end);

// The final event of an outcome with the counts of its folder.
BackupProgress final_progress(const BackupOutcome& outcome, DirSize counts);

} // namespace quarnel::backup::direct
