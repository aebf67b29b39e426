// The seconds of a running job: the poller measures the growing backup
// folder on a schedule that follows the cost of a walk, derives a speed, a
// remaining time and a percent (the engine's own figure when it gave one,
// else an estimate of the total size), publishes the progress counters,
// sends a running "direct-backup-progress" event each second and guards the
// target volume: below 200 MiB free it stops the engine. It also watches the
// device: Debian's engine never ends when the device is unplugged in the
// middle of a file, so once usbmuxd has not listed the device for
// `device_lost_grace` the poller stops the engine as a cancel does (SIGTERM,
// SIGKILL after `cancel_kill_after`) and the job ends as a failure.
//
// One poller runs per job on a thread of its own, until the job's waiter
// clears `JobControl::poller_running` or a newer job takes the generation. It
// takes the output state's mutex and the job slot's mutex only briefly, never
// both, and neither while measuring, sleeping or sending.
#pragma once

#include "backup/direct/backup_environment.h"
#include "backup/direct/backup_progress.h"
#include "backup/direct/direct_backup_job.h"
#include "backup/direct/engine_output.h"
#include "runtime/application.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::backup::direct {

// Below this many free bytes on the target volume the engine is stopped.
inline constexpr std::uint64_t watchdog_free_bytes = 209715200; // 200 MiB
// How long usbmuxd may go without listing the device before the job counts
// it as lost: a short re-listing must not end a healthy backup.
inline constexpr std::chrono::seconds device_lost_grace { 5 };
// The error of a job whose device was lost: the page's lost-device texts.
inline constexpr std::string_view device_lost_detail = "device disconnected";
// The size a backup is assumed to reach when the device's usage is unknown.
inline constexpr std::uint64_t default_estimated_total = 46170898432; // 43 GiB

enum class PollerKind : std::uint8_t {
    Started, // an engine this process started: it has an output state
    Adopted, // an engine left running by an earlier run
};

struct PollerInputs {
    PollerKind kind = PollerKind::Started;
    std::optional<std::uint64_t> estimated_total;
    std::filesystem::path target_dir;
    std::optional<std::string> udid;
    runtime::ApplicationHandle app;
    DirectBackupState& state; // the application's, which `app` keeps alive
    std::shared_ptr<JobControl> control;
    std::uint64_t generation = 0;
    std::shared_ptr<SharedEngineOutput> output; // Started only
    std::shared_ptr<const BackupEnvironment> environment;
};

// Thread body of both pollers (`backup_progress_poller` for a started
// engine, `reattach_progress_poller` for an adopted one). Sends only running
// events.
void run_progress_poller(PollerInputs inputs);

// "0.0 MB/s" up to 0.05 MB/s, else "⚡ 12.3 MB/s".
std::string speed_text(double bytes_per_second);
// "~60 s" up to a minute, "~61 min" up to an hour, "~1.0 h" above.
std::string eta_text(std::uint64_t seconds);

// The remaining time from the bytes so far, the speed and the percent; none
// unless the speed exceeds 100,000 bytes a second and 1 < percent < 99.5.
std::optional<std::uint64_t> eta_seconds(std::uint64_t bytes, double bytes_per_second, float percent);

// The pause before the next walk: 9 times the last walk, at least 4 s, and at
// least 30 s once the walk counted 100,000 files.
std::chrono::steady_clock::duration next_scan_interval(
    std::chrono::steady_clock::duration walk, std::uint64_t files);

// The shown percent and phase, one second at a time. Never decreases.
class ProgressModel {
public:
    explicit ProgressModel(std::optional<std::uint64_t> estimated_total);

    struct Step {
        BackupPhase phase;
        bool is_estimated;
    };
    // One second's measurement; `engine_percent` is the engine's own figure.
    Step advance(std::uint64_t files, std::uint64_t bytes, std::optional<float> engine_percent);

    float shown() const { return m_shown; }
    std::uint64_t estimate() const { return m_estimate; }
    // The shown percent times 100, rounded half away from zero.
    std::uint64_t shown_x100() const;

private:
    float m_shown = 1.0f;
    std::uint64_t m_estimate;
};

} // namespace quarnel::backup::direct
