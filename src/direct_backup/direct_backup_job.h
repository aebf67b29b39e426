// The process-wide state of the one direct backup: the job slot.
//
// Invariants:
//   1. At most one DirectBackupJob is recorded; absent means no backup runs.
//   2. The slot is read and written only under `ActiveJobSlot::mutex`, held
//      for short copies and updates, never across I/O.
//   3. A poisoned mutex is used unchanged: readers take the state as it stands.
//
// States: no record (process start; the engine's waiter clears it), record
// present (the driver registers a job as its backup engine starts).
//
// The direct backup fills in the rest of the record and the functions that
// start and end a job; the backup store only reads the target folder, so that
// it never deletes the folder a backup is being written into.
#pragma once

#include "common/poison_mutex.h"

#include <optional>
#include <string>

namespace quarnel::direct_backup {

struct DirectBackupJob {
    // The target folder as the start request named it: not resolved and not
    // joined with the device's UDID (the engine writes below it).
    std::string target_dir;
};

struct ActiveJobSlot {
    PoisonMutex mutex;
    std::optional<DirectBackupJob> job; // guarded by mutex
};

// The one slot of the process, created on first use and never destroyed
// (threads of a job may still run while the process exits). Any thread.
ActiveJobSlot& active_job();

// A copy of the running backup's target folder, taken under the lock (also
// when it is poisoned); none when no backup runs. Any thread; never blocks
// beyond the short lock.
std::optional<std::string> active_backup_target_dir();

} // namespace quarnel::direct_backup
