// The state of the application's one direct backup: the job slot, the start
// lock, the generation counter, the progress counters and the last idle
// measurement, all in one `DirectBackupState` that the application's services
// hold.
//
// Invariants:
//   1. At most one DirectBackupJob is recorded. A record may outlive its
//      engine: the waiter of the record's generation clears it once the
//      engine has ended, and a new registration replaces it.
//   2. The slot is read and written only under `ActiveJobSlot::mutex`, held
//      for short copies and updates (at most a liveness probe of, or a signal
//      to, the recorded engine), never across a measurement, a sleep or an
//      event; the one exception is the driver, which holds it across starting
//      the engine so that the check for a live job, the start and the
//      registration are one step.
//   3. A poisoned mutex is used unchanged: readers take the state as it stands.
//   4. `ActiveJobSlot::start_mutex` is held by a start request for the whole
//      request (taken without waiting: a busy lock refuses the start), and by
//      a removal of a backup folder for the whole removal; so no backup starts
//      into a folder that is being removed. Lock order: start_mutex, then
//      mutex; never the other way round.
//   5. The engine is held by a process descriptor from its start or adoption
//      on, and every signal goes through it, so a signal never reaches a
//      process that reused the engine's id.
//   6. Each registration takes a new generation; threads of a job act on the
//      record (signal, clear) only while its generation is theirs.
//
// States of the slot: no record (process start; `clear_job_of_generation` by
// the job's waiter), live record (`register_job` by the driver), stale record
// (the engine ended; cleared by its waiter or replaced by the next start),
// cancel requested (`JobControl::cancel_requested` set by a cancel or a
// watchdog on a live record; left like a live record), device lost
// (`JobControl::device_lost` set by the poller; left like a live record).
#pragma once

#include "core/poison_mutex.h"
#include "core/thread_group.h"
#include "platform/process_handle.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quarnel::backup::direct {

// The flags a job shares between its record and its threads.
struct JobControl {
    // Set (release) by a cancel and by the disk watchdogs; read by the waiters.
    std::atomic<bool> cancel_requested { false };
    // Cleared by the job's waiter once the engine has ended; the poller runs while it is set.
    std::atomic<bool> poller_running { true };
    // Set by the disk watchdog of a started engine when it stops the engine,
    // so that the end is reported as a stop for safety and a user's cancel as
    // a cancel.
    std::atomic<bool> watchdog_tripped { false };
    // Set by the poller when it stops the engine because the device left
    // usbmuxd's list: the end is then a failure of a lost device, not a
    // cancel.
    std::atomic<bool> device_lost { false };
};

struct DirectBackupJob {
    // The target folder as the start request named it: not resolved and not
    // joined with the device's UDID (the engine writes below it). For an
    // adopted engine, the folder its own command line names.
    std::string target_dir;
    std::optional<std::string> udid;
    std::shared_ptr<JobControl> control;
    std::uint64_t generation = 0;
    // The engine; none only in records made by tests of the backup store.
    std::shared_ptr<const platform::ProcessHandle> engine;

    // Whether the recorded engine still runs.
    bool is_live() const { return engine && engine->is_running(); }
};

struct ActiveJobSlot {
    std::mutex start_mutex; // see invariant 4; guards no data of its own
    core::PoisonMutex mutex;
    std::optional<DirectBackupJob> job; // guarded by mutex
};

// What the pollers publish for the status command: plain atomic stores and
// loads, no ordering beyond atomicity.
struct ProgressCounters {
    std::atomic<std::uint64_t> bytes { 0 };
    std::atomic<std::uint64_t> files { 0 };
    std::atomic<std::uint64_t> percent_x100 { 0 };
};

// The last measurement of the default roots while no job runs.
struct IdleMeasurement {
    std::chrono::steady_clock::time_point measured_at;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::string path;
};

// The application's one direct backup. Any thread; each part guards itself.
// It owns the jobs' threads (the waiter, the poller, the engine's output
// readers, the waits that kill an engine that ignores SIGTERM), which reach
// it through the application they hold; it joins them when it goes.
struct DirectBackupState {
    ActiveJobSlot slot;
    std::atomic<std::uint64_t> generation { 0 }; // of the newest job; 0 before the first
    ProgressCounters progress;
    // Held across a measurement, so that concurrent status requests wait for
    // one walk and share it; never held together with the slot's mutex.
    core::PoisonMutex idle_mutex;
    std::optional<IdleMeasurement> idle; // guarded by idle_mutex
    // Last, so that it joins the threads before the parts they use go.
    core::ThreadGroup threads;
};

// A copy of the running backup's target folder, taken under the lock (also
// when it is poisoned); none when no backup runs. Any thread; never blocks
// beyond the short lock.
std::optional<std::string> active_backup_target_dir(DirectBackupState& state);

// Holds off every backup start until the guard goes (invariant 4). Blocks
// while a start or another removal holds it; any thread but the main one.
inline std::unique_lock<std::mutex> hold_backup_starts(DirectBackupState& state)
{
    return std::unique_lock(state.slot.start_mutex);
}

// The generation of the newest job; 0 before the first. Any thread.
inline std::uint64_t current_generation(const DirectBackupState& state)
{
    return state.generation.load();
}

// Takes a new generation, replaces the record with `job` carrying it, and
// resets the progress counters; returns the generation. The caller holds
// `state.slot.mutex` (through `guard`), so that its check for a live job and
// the registration are one step.
std::uint64_t register_job(
    DirectBackupState& state, const core::PoisonMutex::Guard& guard, DirectBackupJob job);

// Empties the slot when it holds the job of `generation`; a newer record is
// left alone. Any thread.
void clear_job_of_generation(DirectBackupState& state, std::uint64_t generation);

// When the slot holds the job of `generation`: sets its cancel flag and sends
// its engine SIGTERM, and returns true; otherwise false. Any thread.
bool stop_job_of_generation(DirectBackupState& state, std::uint64_t generation);

} // namespace quarnel::backup::direct
