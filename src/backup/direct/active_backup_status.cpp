/*
 * Answers status polls from the recorded job's counters while its engine lives, and otherwise from
 * a cached measurement of the backup roots. A cancel only flags the job and signals its engine, so
 * polls keep showing it as running until the engine ends. The slot's mutex covers the job record
 * and `idle_mutex` the cache; neither is held while the other is taken.
 */
#include "backup/direct/active_backup_status.h"

#include "backup/direct/backup_dir_facts.h"
#include "backup/direct/backup_progress.h"
#include "backup/direct/direct_backup_job.h"
#include "core/byte_counts.h"
#include "core/utf8.h"
#include "platform/files/paths.h"
#include "platform/paths.h"

#include <csignal>

namespace quarnel::backup::direct {

namespace fs = std::filesystem;

namespace {

constexpr auto idle_measurement_lifetime = std::chrono::seconds(3);
constexpr auto exit_check_interval = std::chrono::milliseconds(50);

std::optional<ActiveBackupStatus> live_job_status(DirectBackupState& state)
{
    std::optional<DirectBackupJob> job;
    {
        // Only the copy is made under the lock, so a poll does not hold up a start or a cancel.
        auto guard = state.slot.mutex.lock();
        if (state.slot.job) job = state.slot.job;
    }
    if (!job || !job->is_live()) return std::nullopt;
    auto& counters = state.progress;
    ActiveBackupStatus status;
    status.is_running = true;
    // The counters are loaded one by one, so bytes and files may stem from slightly different
    // moments.
    status.bytes_written = counters.bytes.load();
    status.files_count = counters.files.load();
    status.bytes_formatted = core::format_size(status.bytes_written);
    status.backup_path = job->target_dir;
    status.udid = job->udid;
    // The counter holds hundredths of a percent: 4237 becomes 42.37.
    status.percent = static_cast<float>(counters.percent_x100.load()) / 100.0f;
    return status;
}

IdleMeasurement measure_roots(const std::vector<fs::path>& roots, const JobClock& clock)
{
    std::optional<IdleMeasurement> chosen;
    for (const auto& root : roots) {
        DirSize size;
        if (platform::file_status(root)) size = measure_dir_size(root);
        // Sizes are not added up across roots. A root with three empty files (0 bytes, 3 files)
        // still wins, while a missing one stays at zero and is passed over.
        if (size.total_bytes != 0 || size.file_count != 0) {
            chosen
                = IdleMeasurement { {}, size.total_bytes, size.file_count, core::path_to_utf8_lossy(root) };
            break;
        }
    }
    // Finding nothing is cached too, so empty roots are not walked on every poll.
    if (!chosen)
        chosen = IdleMeasurement { {}, 0, 0,
            roots.empty() ? std::string() : core::path_to_utf8_lossy(roots[0]) };
    // Stamped after the walk: even if that took ten seconds, callers waiting on the mutex find a
    // fresh result.
    chosen->measured_at = clock.now();
    return *chosen;
}

} // namespace

Json to_json(const ActiveBackupStatus& status)
{
    Json json = Json::object();
    json["isRunning"] = status.is_running;
    json["bytesWritten"] = status.bytes_written;
    json["bytesFormatted"] = status.bytes_formatted;
    json["filesCount"] = status.files_count;
    json["backupPath"] = core::optional_json(status.backup_path);
    json["udid"] = core::optional_json(status.udid);
    json["percent"] = shortest_float_json(status.percent);
    return json;
}

namespace detail {

std::vector<fs::path> default_backup_roots()
{
    // Without a home folder the roots hang below "/", as the mapping would put them.
    fs::path support = platform::app_support_dir().value_or("/");
    fs::path downloads = platform::downloads_dir().value_or("/");
    return { support / "Backups", downloads / "iPhone_Backups" };
}

ActiveBackupStatus active_backup_snapshot(
    DirectBackupState& state, const std::vector<fs::path>& roots, const JobClock& clock)
{
    if (auto live = live_job_status(state)) return *live;
    auto guard = state.idle_mutex.lock();
    auto now = clock.now();
    // A clock that reads earlier than the measurement also reuses it.
    if (!state.idle || now - state.idle->measured_at > idle_measurement_lifetime)
        state.idle = measure_roots(roots, clock);
    const auto& last = *state.idle;
    ActiveBackupStatus status;
    status.bytes_written = last.bytes;
    status.files_count = last.files;
    status.bytes_formatted = core::format_size(last.bytes);
    if (last.bytes != 0 || last.files != 0) status.backup_path = last.path;
    return status;
}

void forget_idle_measurement(DirectBackupState& state)
{
    // Waits for a measurement in progress, which holds this mutex throughout.
    auto guard = state.idle_mutex.lock();
    state.idle.reset();
}

} // namespace detail

ActiveBackupStatus active_backup_snapshot(DirectBackupState& state)
{
    return detail::active_backup_snapshot(state, detail::default_backup_roots(), JobClock::system());
}

Result<void> cancel_direct_backup(DirectBackupState& state, const JobClock& clock)
{
    std::shared_ptr<const platform::ProcessHandle> engine;
    std::shared_ptr<JobControl> control;
    {
        auto& slot = state.slot;
        auto guard = slot.mutex.lock();
        if (!slot.job) return fail(ErrorCode::NoActiveBackup, "");
        // Shared ownership keeps both usable after the lock is released, even if the record
        // changes.
        engine = slot.job->engine;
        control = slot.job->control;
    }
    // Set before the signal, so a thread that sees the engine end because of it can already find
    // the request.
    if (control) control->cancel_requested.store(true, std::memory_order_release);
    if (!engine) return {};
    engine->send_signal(SIGTERM);
    // The thread holds its own copies of the pointer and clock, so the caller need not wait.
    state.threads.start([engine, clock] { await_exit_or_kill(*engine, clock); });
    return {};
}

void await_exit_or_kill(const platform::ProcessHandle& engine, const JobClock& clock)
{
    auto start = clock.now();
    while (engine.is_running()) {
        // With 50 ms sleeps the limit is reached after about 60 checks; an engine ending at 1.02 s
        // is noticed near 1.05 s and never killed.
        if (clock.now() - start >= cancel_kill_after) {
            engine.send_signal(SIGKILL);
            return;
        }
        clock.sleep_for(exit_check_interval);
    }
}

} // namespace quarnel::backup::direct
