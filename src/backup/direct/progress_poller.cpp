/*
 * Once a second a loop samples the target folder, the engine's recorded output, the free space and
 * the device list, and turns them into counters and a progress event. A round runs the two guards
 * first, walks the folder if a walk is due, copies the engine's output, and publishes only if the
 * job is still the current one. Sizes and speed stay in `PollerState` between walks, so rounds
 * without a walk repeat the last figures. `ProgressModel` holds the percent across rounds. The
 * guards leave their decisions as flags in the shared `JobControl`, where the job's other threads
 * can read them.
 */
#include "backup/direct/progress_poller.h"

#include "backup/direct/active_backup_status.h"
#include "backup/direct/backup_dir_facts.h"
#include "backup/direct/backup_progress.h"
#include "core/byte_counts.h"
#include "core/command_error.h"
#include "core/log.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <system_error>

namespace quarnel::backup::direct {

namespace fs = std::filesystem;
using Clock = JobClock::Clock;

namespace {

constexpr auto poll_interval = std::chrono::seconds(1);
constexpr auto first_scan_interval = std::chrono::seconds(4);
constexpr std::uint64_t indexing_max_files = 5;
// 5 MiB. Together with the file limit it marks the indexing phase in `ProgressModel::advance`; in
// `running_event` it also ends the time in which an engine error may be shown.
constexpr std::uint64_t indexing_max_bytes = 5242880;

double seconds_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// What the poller keeps between seconds.
struct PollerState {
    // The folder expected for the device at first, then the one `find_newest_backup_dir` returned.
    fs::path measured_folder;
    bool folder_found = false;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    Clock::duration scan_interval = first_scan_interval;
    // The end of the last walk; the next is due `scan_interval` later. At the start it is set back
    // on purpose, which is why it is kept apart from `previous_scan_time`, the base of the speed.
    Clock::time_point scan_reference;
    Clock::time_point previous_scan_time;
    std::uint64_t previous_scan_bytes = 0;
    std::string speed_text = "measuring";
    std::optional<double> speed;
    std::string eta_text = "calculating";
    std::optional<std::uint64_t> eta_seconds;
    // The engine's error as last shown in an event: each recorded error goes
    // out once, not in every second's event.
    std::optional<std::string> error_shown;
    // Since when usbmuxd has not listed the device; none while it does.
    std::optional<Clock::time_point> device_missing_since;
};

// None for an adopted engine, which has no output state, and until the engine has given a figure.
std::optional<float> engine_percent(const PollerInputs& inputs)
{
    if (!inputs.output) return std::nullopt;
    auto guard = inputs.output->mutex.lock();
    return inputs.output->state.percent;
}

// Stops the engine once when free space runs low. The trip is the poller's
// own flag: an earlier harmless line recorded as the engine's error must not
// switch off the only guard against a full disk.
void watch_free_space(const PollerInputs& inputs)
{
    // An unknown free space is no reason to stop the engine; the next second asks again.
    auto space = inputs.environment->free_space(inputs.target_dir);
    if (!space || space->available_bytes >= watchdog_free_bytes) return;
    if (inputs.kind == PollerKind::Adopted) {
        // An adopted engine has no output to record into; it is asked to
        // stop every second while the space stays low.
        stop_job_of_generation(inputs.state, inputs.generation);
        return;
    }
    // The exchange lets the first trip through and turns later rounds away, so the error is
    // recorded and the stop requested once.
    if (inputs.control->watchdog_tripped.exchange(true)) return;
    log::error(log_target,
        "start_direct_backup poller: generation={} disk space watchdog tripped, free_now={} bytes — "
        "cancelling",
        inputs.generation, space->available_bytes);
    {
        // The error is stored before the cancel flag is set, so a thread that sees the flag can
        // already find the reason. The scope releases this mutex before the stop is requested,
        // which keeps the two mutexes from being held together.
        auto guard = inputs.output->mutex.lock();
        inputs.output->state.error = coded_error(
            ErrorCode::DiskSpaceInsufficient, "watchdog: free=" + core::format_size(space->available_bytes));
    }
    inputs.control->cancel_requested.store(true, std::memory_order_release);
    stop_job_of_generation(inputs.state, inputs.generation);
}

// Stops the engine of a lost device once, the way a cancel does; a cancel
// or a watchdog that came first is left to end the job its own way.
void stop_for_lost_device(const PollerInputs& inputs, Clock::duration missing)
{
    auto& job_state = inputs.state;
    std::shared_ptr<const platform::ProcessHandle> engine;
    {
        // The generation check keeps a newer job's engine from being signalled. The handle is
        // copied so that it stays valid after the lock is released, even if the slot changes.
        auto guard = job_state.slot.mutex.lock();
        if (job_state.slot.job && job_state.slot.job->generation == inputs.generation)
            engine = job_state.slot.job->engine;
    }
    // This comes before the exchange, so a job that is already being cancelled is not marked as
    // lost too.
    if (!engine || inputs.control->cancel_requested.load(std::memory_order_acquire)) return;
    if (inputs.control->device_lost.exchange(true)) return;
    log::error(log_target,
        "start_direct_backup poller: generation={} pid={} udid={} not listed by usbmuxd for {} ms — "
        "stopping the engine",
        inputs.generation, engine->pid(), inputs.udid.value_or("(any)"),
        std::chrono::duration_cast<std::chrono::milliseconds>(missing).count());
    // The wait for the exit runs on a thread of its own, since waiting here would hold up the
    // poller's rounds. That thread gets its own copies of the handle and the clock because it may
    // outlive the poller.
    engine->send_signal(SIGTERM);
    try {
        job_state.threads.start(
            [engine, clock = inputs.environment->clock] { await_exit_or_kill(*engine, clock); });
    } catch (const std::system_error&) {
        // Without the thread the engine has its SIGTERM only; killed here.
        log::warn(log_target, "start_direct_backup poller: no thread to await the engine — killing it");
        engine->send_signal(SIGKILL);
    }
}

void watch_device(const PollerInputs& inputs, PollerState& state)
{
    // An environment without this function turns the device watch off. Once the device counts as
    // lost it is not asked about again.
    const auto& listed = inputs.environment->device_listed;
    if (!listed || inputs.control->device_lost.load()) return;
    bool present = listed(inputs.udid);
    auto now = inputs.environment->clock.now();
    if (present) {
        state.device_missing_since.reset();
        return;
    }
    // The first miss only starts the time. If the device is first missing at second 10, the engine
    // is stopped in the first round from second 15 on; a single listing in between starts the
    // count afresh.
    if (!state.device_missing_since) state.device_missing_since = now;
    if (now - *state.device_missing_since >= device_lost_grace)
        stop_for_lost_device(inputs, now - *state.device_missing_since);
}

// Walks the folder and derives the speed from the growth since the previous measurement. `shown`
// is the percent of the previous round, as this round's `advance` has not run yet.
void scan(const PollerInputs& inputs, PollerState& state, float shown)
{
    const auto& clock = inputs.environment->clock;
    auto t0 = clock.now();
    auto size = measure_dir_size(state.measured_folder);
    state.bytes = size.total_bytes;
    state.files = size.file_count;
    auto t1 = clock.now();
    state.scan_interval = next_scan_interval(t1 - t0, state.files);
    log::debug(log_target, "backup scan: files={} elapsed_ms={} next_scan_secs={}", state.files,
        std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count(),
        std::chrono::duration_cast<std::chrono::seconds>(state.scan_interval).count());

    // The lower limit avoids a division by zero, or an absurd speed, when two measurements nearly
    // coincide.
    double seconds = std::max(seconds_between(state.previous_scan_time, t1), 0.1);
    if (!std::isfinite(seconds)) seconds = 0.1;
    // The engine may replace or remove files. If the folder shrank, the unsigned difference would
    // wrap to a huge number, so the gain counts as 0.
    std::uint64_t gained
        = state.bytes > state.previous_scan_bytes ? state.bytes - state.previous_scan_bytes : 0;
    double speed = static_cast<double>(gained) / seconds;
    state.speed_text = speed_text(speed);

    // The remaining time prefers the engine's own figure and falls back to the shown percent.
    float percent = engine_percent(inputs).value_or(shown);
    state.eta_seconds = eta_seconds(state.bytes, speed, percent);
    state.eta_text = state.eta_seconds ? eta_text(*state.eta_seconds) : "calculating";

    state.previous_scan_bytes = state.bytes;
    state.previous_scan_time = t1;
    state.scan_reference = t1;
    state.speed = speed;
}

// Building the event also changes `state`: an error placed in the message is remembered as shown.
BackupProgress running_event(const PollerInputs& inputs, PollerState& state, const ProgressModel& model,
    ProgressModel::Step step, const EngineOutputState& engine)
{
    BackupProgress progress;
    progress.percent = model.shown();
    progress.files_transferred = state.files;
    progress.bytes_transferred = state.bytes;
    progress.transferred_formatted = core::format_size(state.bytes);
    progress.speed_formatted = state.speed_text;
    progress.eta_formatted = state.eta_text;
    progress.phase = step.phase;
    progress.is_estimated = step.is_estimated;
    progress.speed_bytes_per_sec = state.speed;
    progress.eta_seconds = state.eta_seconds;
    bool indexing = step.phase == BackupPhase::Indexing;
    if (inputs.kind == PollerKind::Adopted) {
        progress.status_message = indexing ? "Reattaching to the backup started by a previous session"
                                           : "Resumed transfer (" + progress.transferred_formatted + ")";
        progress.status_code = indexing ? "indexing" : "resumed";
        return progress;
    }
    // An error takes the message only while at most 5 MiB are on disk, and again only when its
    // text differs from the one last shown. The following round returns to the usual texts.
    if (state.bytes <= indexing_max_bytes && engine.error && engine.error != state.error_shown) {
        progress.status_message = *engine.error;
        state.error_shown = engine.error;
    } else if (indexing && !engine.phase)
        progress.status_message = "Handshaking with iPhone and preparing the backup manifest";
    else
        progress.status_message = "Transferring (" + progress.transferred_formatted + ", "
            + std::to_string(state.files) + " files)";
    // The engine's own phase name wins here, while `progress.phase` keeps the model's phase, so
    // the two may differ.
    progress.status_code = engine.phase ? *engine.phase : std::string(phase_name(step.phase));
    return progress;
}

} // namespace

std::string speed_text(double bytes_per_second)
{
    // A megabyte is 1048576 bytes here: 13107200 bytes a second show as 12.5 MB/s.
    double megabytes = bytes_per_second / 1048576.0;
    if (megabytes <= 0.05) return "0.0 MB/s";
    return fmt::format("⚡ {:.1f} MB/s", megabytes);
}

std::string eta_text(std::uint64_t seconds)
{
    if (seconds <= 60) return fmt::format("~{} s", seconds);
    // Minutes are cut, not rounded: 119 seconds show as "~1 min".
    if (seconds <= 3600) return fmt::format("~{} min", seconds / 60);
    return fmt::format("~{:.1f} h", static_cast<double>(seconds) / 3600.0);
}

std::optional<std::uint64_t> eta_seconds(std::uint64_t bytes, double bytes_per_second, float percent)
{
    // Written as negated comparisons so that a NaN speed or percent also gives none.
    if (!(bytes_per_second > 100000.0) || !(percent > 1.0f && percent < 99.5f)) return std::nullopt;
    double done = static_cast<double>(bytes);
    // The total is projected from the percent: 1,000,000,000 bytes at 25 percent mean
    // 4,000,000,000 in all, so 3,000,000,000 remain, or 300 seconds at 10,000,000 bytes a second.
    double remaining = std::max(done / (static_cast<double>(percent) / 100.0) - done, 0.0);
    return static_cast<std::uint64_t>(std::floor(remaining / bytes_per_second));
}

Clock::duration next_scan_interval(Clock::duration walk, std::uint64_t files)
{
    // With a pause of nine times its length, a walk takes at most about a tenth of the time. A
    // walk of 2 s gives 18 s, one of 0.1 s is raised to 4 s; with 100,000 files the 18 s become 30
    // s.
    Clock::duration interval = std::max<Clock::duration>(walk * 9, first_scan_interval);
    if (files >= 100000) interval = std::max<Clock::duration>(interval, std::chrono::seconds(30));
    return interval;
}

ProgressModel::ProgressModel(std::optional<std::uint64_t> estimated_total)
    : m_estimate(estimated_total.value_or(default_estimated_total))
{
}

ProgressModel::Step ProgressModel::advance(
    std::uint64_t files, std::uint64_t bytes, std::optional<float> engine_percent)
{
    // The engine's figure bypasses the estimate. With 30 shown, an engine figure of 12 leaves 30
    // and is flagged as estimated, because the shown value is not the engine's; 31 is shown as it
    // is.
    if (engine_percent) {
        bool below = *engine_percent < m_shown;
        m_shown = std::max(m_shown, *engine_percent);
        return { BackupPhase::Transferring, below };
    }
    // Both limits must hold: a sixth file or 5 MiB ends the indexing phase.
    if (files <= indexing_max_files && bytes < indexing_max_bytes) {
        m_shown = std::max(m_shown, 2.0f);
        return { BackupPhase::Indexing, true };
    }
    double done = static_cast<double>(bytes);
    // The estimate grows ahead of the folder, so the estimated figure stays
    // below 0.97 × 95 = 92.15 and only the final event shows 100.
    if (done > 0.93 * static_cast<double>(m_estimate)) m_estimate = static_cast<std::uint64_t>(done / 0.9);
    // With an estimate of 10,000,000,000 bytes, 9,500,000,000 done pass the 93 percent mark, so
    // the estimate grows to about 10,555,555,555 and the ratio falls to 0.9, or 85.5 percent. The
    // maximum below hides that step back. An estimate of 0 or 1 divides by 1.
    double ratio = std::min(done / (m_estimate < 2 ? 1.0 : static_cast<double>(m_estimate)), 0.97);
    m_shown = std::max(m_shown, static_cast<float>(ratio * 95.0));
    return { BackupPhase::Transferring, true };
}

std::uint64_t ProgressModel::shown_x100() const
{
    return static_cast<std::uint64_t>(std::round(static_cast<double>(m_shown) * 100.0));
}

void run_progress_poller(PollerInputs inputs)
{
    const auto& clock = inputs.environment->clock;
    PollerState state;
    state.measured_folder = inputs.udid ? inputs.target_dir / *inputs.udid : inputs.target_dir;
    auto start = clock.now();
    // Ten seconds exceed the first interval, so a walk is due in the first round, unless the
    // search below finds a folder and restarts the schedule.
    state.scan_reference = start - std::chrono::seconds(10);
    state.previous_scan_time = start;
    ProgressModel model(inputs.estimated_total);
    auto& counters = inputs.state.progress;

    while (true) {
        clock.sleep_for(poll_interval);
        // Asked after the sleep, since the job may have ended during it.
        if (!inputs.control->poller_running.load()) return;
        if (!state.folder_found) {
            if (auto found = find_newest_backup_dir(inputs.target_dir, inputs.udid)) {
                auto size = measure_dir_size(*found);
                state.bytes = size.total_bytes;
                state.files = size.file_count;
                // What is already in the folder becomes the baseline of the speed. Otherwise data
                // left from an earlier backup would count as transferred within the first
                // interval.
                state.previous_scan_bytes = state.bytes;
                state.measured_folder = *found;
                state.folder_found = true;
                state.scan_reference = state.previous_scan_time = clock.now();
            }
        }
        watch_free_space(inputs);
        watch_device(inputs, state);
        if (clock.now() - state.scan_reference >= state.scan_interval) scan(inputs, state, model.shown());

        EngineOutputState engine;
        if (inputs.output) {
            // The three values are copied under one lock, so they belong to the same moment and
            // the event can be built and sent without it.
            auto guard = inputs.output->mutex.lock();
            engine.percent = inputs.output->state.percent;
            engine.phase = inputs.output->state.phase;
            engine.error = inputs.output->state.error;
        }
        // Asked again because a walk can take long. The counters belong to the application, not to
        // one job, so the poller of a replaced job must not write its figures over the new job's.
        if (!inputs.control->poller_running.load() || current_generation(inputs.state) != inputs.generation)
            return;
        counters.bytes.store(state.bytes);
        counters.files.store(state.files);
        // `advance` must run before `shown_x100` and `running_event`, which both read the percent
        // it sets.
        auto step = model.advance(state.files, state.bytes, engine.percent);
        if (inputs.kind == PollerKind::Adopted) step.is_estimated = true;
        counters.percent_x100.store(model.shown_x100());
        emit_backup_progress(*inputs.app, running_event(inputs, state, model, step, engine));
    }
}

} // namespace quarnel::backup::direct
