#include "backup/direct/completion_waiters.h"

#include "backup/catalog/backup_locations.h"
#include "backup/format/folder_classification.h"
#include "core/byte_counts.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/utf8.h"

namespace quarnel::backup::direct {

namespace fs = std::filesystem;

namespace {

constexpr auto output_drain_time = std::chrono::milliseconds(150);
constexpr auto orphan_check_interval = std::chrono::milliseconds(500);
constexpr std::string_view user_cancelled = "USER_CANCELLED";

// A text as a quoted literal with its quotes, backslashes and control
// characters escaped, the way the log shows recorded texts.
std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

std::string optional_text(const std::optional<std::string>& text)
{
    return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

std::string quoted_list(const std::deque<std::string>& lines)
{
    std::string out = "[";
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i ? ", " : "") + debug_quoted(lines[i]);
    return out + "]";
}

BackupOutcome snapshot_outcome(const fs::path& found, const std::optional<std::string>& state)
{
    if (state == "finished") return { "Backup completed", std::nullopt, found, true };
    return { "Backup incomplete",
        coded_error(ErrorCode::BackupSnapshotIncomplete, "SnapshotState=" + state.value_or("")), found,
        false };
}

void send_final_event(const WaiterInputs& inputs, const BackupOutcome& outcome)
{
    DirSize counts;
    if (outcome.counted_folder) counts = measure_dir_size(*outcome.counted_folder);
    emit_backup_progress(*inputs.app, final_progress(outcome, counts));
}

// Steps shared by both waiters once the engine is gone: release the slot,
// stop the poller, let the readers handle the last lines.
void end_job(const WaiterInputs& inputs)
{
    clear_job_of_generation(inputs.app->services().direct_backup(), inputs.generation);
    inputs.control->poller_running.store(false);
    inputs.environment->clock.sleep_for(output_drain_time);
}

} // namespace

BackupOutcome decide_started_outcome(const StartedEngineEnd& end)
{
    if (end.cancel_requested) {
        // Only the watchdog's own stop is one for safety: a user who cancels
        // after a harmless error line still sees a cancel.
        if (end.watchdog_tripped && end.error)
            return { "Backup stopped for safety", end.error, end.found, false };
        return { "Backup cancelled", std::string(user_cancelled), end.found, false };
    }
    if (end.succeeded && !end.error) {
        if (!end.found)
            return { "Backup folder could not be verified",
                coded_error(ErrorCode::BackupNotVerified, core::path_to_utf8_lossy(end.target_dir)),
                end.target_dir, false };
        return snapshot_outcome(*end.found, end.snapshot_state);
    }
    std::string error;
    if (end.error) {
        error = *end.error;
    } else {
        std::string lines;
        for (const auto& line : end.recent_lines)
            lines += (lines.empty() ? "" : "\n") + line;
        error = coded_error(ErrorCode::BackupStoppedUnexpectedly,
            end.recent_lines.empty() ? "idevicebackup2 exited without output" : lines);
    }
    return { "Backup failed", error, end.found.value_or(end.target_dir), false };
}

BackupOutcome decide_adopted_outcome(const AdoptedEngineEnd& end)
{
    if (!end.found) {
        std::string error = end.cancel_requested
            ? std::string(user_cancelled)
            : coded_error(ErrorCode::BackupNotVerified, core::path_to_utf8_lossy(end.target_dir));
        return { "Yedekleme sona erdi.", error, end.target_dir, false };
    }
    if (end.cancel_requested) return { "Backup cancelled", std::string(user_cancelled), end.found, false };
    return snapshot_outcome(*end.found, end.snapshot_state);
}

BackupProgress final_progress(const BackupOutcome& outcome, DirSize counts)
{
    BackupProgress progress;
    progress.percent = outcome.completed ? 100.0f : 0.0f;
    progress.files_transferred = counts.file_count;
    progress.bytes_transferred = counts.total_bytes;
    progress.transferred_formatted = core::format_size(counts.total_bytes);
    progress.status_message = outcome.status_message;
    progress.is_finished = true;
    progress.error = outcome.error;
    if (outcome.completed) {
        progress.backup_path = core::path_to_utf8_lossy(*outcome.counted_folder);
        progress.eta_formatted = "0 sn";
        progress.phase = BackupPhase::Finishing;
    }
    return progress;
}

void backup_completion_waiter(WaiterInputs inputs)
{
    auto exit = inputs.engine->wait_child();
    bool succeeded = exit && exit->succeeded();
    end_job(inputs);

    StartedEngineEnd end;
    end.succeeded = succeeded;
    {
        auto guard = inputs.output->mutex.lock();
        end.error = inputs.output->state.error;
        end.recent_lines = inputs.output->state.recent_lines;
    }
    end.cancel_requested = inputs.control->cancel_requested.load(std::memory_order_acquire);
    end.watchdog_tripped = inputs.control->watchdog_tripped.load();
    end.found = find_newest_backup_dir(inputs.target_dir, inputs.udid);
    end.target_dir = inputs.target_dir;
    log::info(log_target,
        "start_direct_backup waiter: generation={} pid={} exited is_success={} was_cancelled={} err_msg={} "
        "verified_dir_found={}",
        inputs.generation, inputs.engine->pid(), succeeded, end.cancel_requested, optional_text(end.error),
        end.found.has_value());
    if (!succeeded || end.error)
        log::warn(log_target, "backup terminal output: generation={} pid={} lines={}", inputs.generation,
            inputs.engine->pid(), quoted_list(end.recent_lines));
    if (end.found && !end.cancel_requested) end.snapshot_state = format::read_snapshot_state(*end.found);

    auto outcome = decide_started_outcome(end);
    if (outcome.completed) {
        // A failed registration still leaves a completed backup.
        (void)catalog::append_backup_location(*outcome.counted_folder);
    }
    send_final_event(inputs, outcome);
}

void adopt_orphan_backup_waiter(WaiterInputs inputs)
{
    while (inputs.engine->is_running())
        inputs.environment->clock.sleep_for(orphan_check_interval);
    end_job(inputs);

    AdoptedEngineEnd end;
    end.cancel_requested = inputs.control->cancel_requested.load(std::memory_order_acquire);
    end.found = find_newest_backup_dir(inputs.target_dir, inputs.udid);
    end.target_dir = inputs.target_dir;
    log::info(log_target,
        "adopt_orphan_backup waiter: generation={} pid={} (adopted, not our child) exited was_cancelled={} "
        "verified_dir_found={}",
        inputs.generation, inputs.engine->pid(), end.cancel_requested, end.found.has_value());
    if (end.found) end.snapshot_state = format::read_snapshot_state(*end.found);
    send_final_event(inputs, decide_adopted_outcome(end));
}

} // namespace quarnel::backup::direct
