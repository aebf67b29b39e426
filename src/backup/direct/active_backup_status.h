// The direct backup seen from outside: the status that the page polls (and
// that the integrity audit and the backup comparison read to mark a folder
// under a running backup as provisional), and the cancel.
#pragma once

#include "backup/direct/direct_backup_job.h"
#include "backup/direct/job_clock.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/process_handle.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::backup::direct {

struct ActiveBackupStatus {
    bool is_running = false;
    std::uint64_t bytes_written = 0;
    std::string bytes_formatted; // format_size of bytes_written
    std::uint64_t files_count = 0;
    std::optional<std::string> backup_path;
    std::optional<std::string> udid;
    float percent = 0;
};

// Keys isRunning, bytesWritten, bytesFormatted, filesCount, backupPath, udid,
// percent, in this order; absent values as null.
Json to_json(const ActiveBackupStatus& status);

// A live job (recorded, its engine running): its counters, target folder and
// UDID. Otherwise the size of the first default backup root that holds
// something ("Quarnel/Backups" in the application support folder, then
// "iPhone_Backups" in the downloads folder), measured at most once every
// 3 seconds (concurrent callers wait for one measurement and share it).
// Never fails. Blocks while it measures; any thread but the main one.
ActiveBackupStatus active_backup_snapshot(DirectBackupState& state);

// Asks the recorded engine to stop: sets the job's cancel flag, sends it
// SIGTERM, and leaves a thread of its own that sends SIGKILL when the engine
// still runs once 3 seconds have passed (`await_exit_or_kill`). The record is
// not changed; the job's waiter reports the end. Fails with
// KQZ::NO_ACTIVE_BACKUP:: when no job is recorded. Any thread.
Result<void> cancel_direct_backup(DirectBackupState& state, const JobClock& clock = JobClock::system());

// How long a cancelled engine has to end before it is killed.
inline constexpr std::chrono::seconds cancel_kill_after { 3 };

// Waits for the engine to end, checking every 50 ms; sends SIGKILL once when
// it still runs after `cancel_kill_after`. Blocks; runs on a thread of its own.
void await_exit_or_kill(const platform::ProcessHandle& engine, const JobClock& clock);

namespace detail {
// The snapshot over given roots and clock, and a way to forget the cached
// idle measurement, for tests.
ActiveBackupStatus active_backup_snapshot(
    DirectBackupState& state, const std::vector<std::filesystem::path>& roots, const JobClock& clock);
void forget_idle_measurement(DirectBackupState& state);
// The default roots, in order.
std::vector<std::filesystem::path> default_backup_roots();
} // namespace detail

} // namespace quarnel::backup::direct
