// The process-wide state of the one direct backup: the job slot.
//
// Invariants:
//   1. At most one DirectBackupJob is recorded; absent means no backup runs.
//   2. The slot is read and written only under `ActiveJobSlot::mutex`, held
//      for short copies and updates, never across I/O.
//   3. A poisoned mutex is used unchanged: readers take the state as it stands.
//   4. `ActiveJobSlot::start_mutex` is held by whoever starts a backup, from
//      its checks of the target folder until the job is recorded, and by a
//      removal of a backup folder for the whole removal; so no backup starts
//      into a folder that is being removed. Lock order: start_mutex, then
//      mutex; never the other way round.
//
// States: no record (process start; the engine's waiter clears it), record
// present (the driver registers a job as its backup engine starts).
//
// The direct backup fills in the rest of the record and the functions that
// start and end a job; the backup store only reads the target folder, so that
// it never deletes the folder a backup is being written into.
#pragma once

#include "core/poison_mutex.h"

#include <optional>
#include <string>

namespace quarnel::backup::direct {

struct DirectBackupJob {
    // The target folder as the start request named it: not resolved and not
    // joined with the device's UDID (the engine writes below it).
    std::string target_dir;
};

struct ActiveJobSlot {
    core::PoisonMutex start_mutex; // see invariant 4; guards no data of its own
    core::PoisonMutex mutex;
    std::optional<DirectBackupJob> job; // guarded by mutex
};

// The one slot of the process, created on first use and never destroyed
// (threads of a job may still run while the process exits). Any thread.
ActiveJobSlot& active_job();

// A copy of the running backup's target folder, taken under the lock (also
// when it is poisoned); none when no backup runs. Any thread; never blocks
// beyond the short lock.
std::optional<std::string> active_backup_target_dir();

// Holds off every backup start until the guard goes (invariant 4). Blocks
// while a start or another removal holds it; any thread but the main one.
inline core::PoisonMutex::Guard hold_backup_starts()
{
    return active_job().start_mutex.lock();
}

} // namespace quarnel::backup::direct
