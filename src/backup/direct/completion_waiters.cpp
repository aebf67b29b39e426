/*
 * Each waiter follows one engine to its end and reports how the backup went. It waits for the
 * process, releases the job and lets remaining output settle, then gathers flags, output and
 * folder state into a plain record. A decision function without side effects turns that record
 * into an outcome, from which the final event is built. A started engine is judged by exit status,
 * output and folder; an adopted one by its flags and folder alone.
 */
#include "backup/direct/completion_waiters.h"

#include "backup/catalog/backup_locations.h"
#include "backup/direct/progress_poller.h"
#include "backup/format/folder_classification.h"
#include "backup/layout/backup_layout.h"
#include "core/ascii_text.h"
#include "core/byte_counts.h"
#include "core/command_error.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/utf8.h"

namespace quarnel::backup::direct {

namespace fs = std::filesystem;

namespace {

constexpr auto orphan_drain_time = std::chrono::milliseconds(150);
// The end of an adopted engine is noticed up to this much late.
constexpr auto orphan_check_interval = std::chrono::milliseconds(500);
constexpr std::string_view user_cancelled = "USER_CANCELLED";

// A text as the log shows recorded texts: a JSON string, with its quotes.
std::string debug_quoted(std::string_view text)
{
    // The JSON escapes keep an engine line with quotes or control characters on one log line.
    std::string out;
    core::append_json_string(out, text);
    return out;
}

std::string optional_text(const std::optional<std::string>& text)
{
    // The wrapper keeps a missing text apart from a recorded one: None against Some("None").
    return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

std::string quoted_list(const std::deque<std::string>& lines)
{
    std::string out = "[";
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i ? ", " : "") + debug_quoted(lines[i]);
    return out + "]";
}

// The engine's own verdict after its look at the snapshot state: "Backup
// Failed (Error Code 0)." with exit status 0 says only that the snapshot is
// not finished, which the waiter's own verification says better.
bool is_engine_snapshot_verdict(std::string_view line)
{
    // Matched as a prefix in lower case, so text after the parenthesis does not matter, while
    // another code, such as 105, does not match.
    return core::ascii_lower(line).starts_with("backup failed (error code 0)");
}

BackupOutcome snapshot_outcome(const fs::path& found, const std::optional<std::string>& state,
    const std::optional<std::string>& not_verified)
{
    // An absent state is not equal to "finished", so it lands in the incomplete case below with
    // the detail "SnapshotState=" and nothing after it. `not_verified` counts only for a finished
    // snapshot.
    if (state == "finished") {
        if (not_verified)
            return { "Backup folder could not be verified",
                coded_error(
                    ErrorCode::BackupNotVerified, core::path_to_utf8_lossy(found) + ": " + *not_verified),
                found, false };
        return { "Backup completed", std::nullopt, found, true };
    }
    return { "Backup incomplete",
        coded_error(ErrorCode::BackupSnapshotIncomplete, "SnapshotState=" + state.value_or("")), found,
        false };
}

BackupOutcome lost_device_outcome(const fs::path& counted)
{
    return { "Backup failed", coded_error(ErrorCode::DeviceUnreachable, device_lost_detail), counted, false };
}

void send_final_event(const WaiterInputs& inputs, const BackupOutcome& outcome)
{
    DirSize counts;
    // The final figures come from a fresh walk of the folder, not from the last running event. An
    // outcome without a folder, such as a cancel before one was found, skips the walk.
    if (outcome.counted_folder) counts = measure_dir_size(*outcome.counted_folder);
    emit_backup_progress(*inputs.app, final_progress(outcome, counts));
}

// Steps shared by both waiters once the engine is gone: release the slot,
// stop the poller, let the readers handle the last lines (a started engine's
// until its pipes end: under load its last lines can come late).
void end_job(const WaiterInputs& inputs)
{
    // Done before the folder is examined and the final event is sent, so the slot does not stay
    // taken during a long folder walk.
    clear_job_of_generation(inputs.state, inputs.generation);
    inputs.control->poller_running.store(false);
    // Only a started engine has output to wait for. For an adopted one `output` is null, and a
    // fixed pause takes the place of the wait.
    if (inputs.output)
        inputs.output->wait_for_readers(output_drain_limit);
    else
        inputs.environment->clock.sleep_for(orphan_drain_time);
}

// The folder's verification, made only for a finished snapshot.
std::optional<std::string> verification_of(
    const fs::path& found, const std::optional<std::string>& state, fs::file_time_type started_at)
{
    if (state != "finished") return std::nullopt;
    return verify_finished_backup(found, started_at);
}

} // namespace

// No value means the folder passed; otherwise the text is the reason, which `snapshot_outcome`
// puts behind the folder's path.
std::optional<std::string> verify_finished_backup(const fs::path& folder, fs::file_time_type started_at)
{
    std::error_code error;
    // The write time tells this backup from an older finished one in the same folder. With one
    // second of slack, a start at 10:00:00.004 accepts a file stamped 10:00:00.000 and refuses one
    // from 09:59:58. A `started_at` of min() turns the comparison off, but the file must still
    // exist.
    auto written = fs::last_write_time(folder / layout::status_file, error);
    if (error) return "Status.plist: " + error.message();
    // File times come from the kernel's coarse clock, a little behind the
    // one `started_at` was read from.
    if (started_at != fs::file_time_type::min() && written + std::chrono::seconds(1) < started_at)
        return "Status.plist was not written by this backup";
    auto kind = format::classify_backup_folder(folder);
    if (!kind) {
        std::string text = kind.error().text();
        // The caller wraps this text in a coded error of its own, so this prefix is cut to avoid
        // one code inside another. Texts with other codes stay whole.
        constexpr std::string_view corrupt = "KQZ::BACKUP_CORRUPT::";
        if (text.starts_with(corrupt)) text.erase(0, corrupt.size());
        return text;
    }
    using Tag = format::BackupFolderKind::Tag;
    if (kind->tag == Tag::Complete || kind->tag == Tag::Encrypted) return std::nullopt;
    // The fallback keeps the message from ending without a reason.
    return kind->reason.empty() ? std::string("not a complete backup") : kind->reason;
}

// The order of the tests is the precedence: device loss, then cancel, then a successful end, then
// failure. Moving one changes what the user is told when several are true at once.
BackupOutcome decide_started_outcome(const StartedEngineEnd& end)
{
    // Stopped because the device went: whatever the engine did after its
    // stop, and a cancel that came later, this is the failure the user sees.
    if (end.device_lost) return lost_device_outcome(end.found.value_or(end.target_dir));
    // `watchdog_tripped` is looked at only inside this branch; without `cancel_requested` a trip
    // has no effect on the outcome.
    if (end.cancel_requested) {
        // Only the watchdog's own stop is one for safety: a user who cancels
        // after a harmless error line still sees a cancel.
        if (end.watchdog_tripped && end.error)
            return { "Backup stopped for safety", end.error, end.found, false };
        return { "Backup cancelled", std::string(user_cancelled), end.found, false };
    }
    bool verdict_only = end.error && is_engine_snapshot_verdict(*end.error);
    // Exit status 0 is not enough: a recorded error line other than the snapshot verdict sends the
    // run to the failure below.
    if (end.succeeded && (!end.error || verdict_only)) {
        if (!end.found)
            return { "Backup folder could not be verified",
                coded_error(ErrorCode::BackupNotVerified, core::path_to_utf8_lossy(end.target_dir)),
                end.target_dir, false };
        // An incomplete or unverified outcome is returned even after the engine's verdict, since
        // its text says more. If the folder looks completed but the engine gave that verdict,
        // control falls through and the engine's line becomes the error.
        auto outcome = snapshot_outcome(*end.found, end.snapshot_state, end.not_verified);
        // The engine found the snapshot unfinished: never a completed backup.
        if (!outcome.completed || !verdict_only) return outcome;
    }
    std::string error;
    if (end.error) {
        error = *end.error;
    } else {
        // Without an error line the recent output is the only explanation, joined by line breaks:
        // "a" and "b" become "a\nb".
        std::string lines;
        for (const auto& line : end.recent_lines)
            lines += (lines.empty() ? "" : "\n") + line;
        error = coded_error(ErrorCode::BackupStoppedUnexpectedly,
            end.recent_lines.empty() ? "idevicebackup2 exited without output" : lines);
    }
    return { "Backup failed", error, end.found.value_or(end.target_dir), false };
}

// There is no exit status or engine output to weigh here, so once device loss and cancel are ruled
// out, the snapshot state and the verification decide.
BackupOutcome decide_adopted_outcome(const AdoptedEngineEnd& end)
{
    if (end.device_lost) return lost_device_outcome(end.found.value_or(end.target_dir));
    if (!end.found) {
        // The status message is the same in both cases; only the error tells a cancel from a
        // folder that was not found.
        std::string error = end.cancel_requested
            ? std::string(user_cancelled)
            : coded_error(ErrorCode::BackupNotVerified, core::path_to_utf8_lossy(end.target_dir));
        return { "Yedekleme sona erdi.", error, end.target_dir, false };
    }
    if (end.cancel_requested) return { "Backup cancelled", std::string(user_cancelled), end.found, false };
    return snapshot_outcome(*end.found, end.snapshot_state, end.not_verified);
}

BackupProgress final_progress(const BackupOutcome& outcome, DirSize counts)
{
    BackupProgress progress;
    // A run that did not complete reports 0 percent, although the file and byte counts still show
    // what lies in the folder.
    progress.percent = outcome.completed ? 100.0f : 0.0f;
    progress.files_transferred = counts.file_count;
    progress.bytes_transferred = counts.total_bytes;
    progress.transferred_formatted = core::format_size(counts.total_bytes);
    progress.status_message = outcome.status_message;
    progress.is_finished = true;
    progress.error = outcome.error;
    if (outcome.completed) {
        // The dereference relies on a rule: a completed outcome carries its folder.
        // `snapshot_outcome`, the one place that sets `completed`, is called only with a found
        // folder.
        progress.backup_path = core::path_to_utf8_lossy(*outcome.counted_folder);
        progress.eta_formatted = "0 sn";
        progress.phase = BackupPhase::Finishing;
    }
    return progress;
}

void backup_completion_waiter(WaiterInputs inputs)
{
    auto exit = inputs.engine->wait_child();
    // A wait that fails counts as an unsuccessful exit.
    bool succeeded = exit && exit->succeeded();
    end_job(inputs);

    StartedEngineEnd end;
    end.succeeded = succeeded;
    {
        // The wait for the readers has a limit, so one may still be writing. The lock covers just
        // the two copies, not the slow folder work that follows.
        auto guard = inputs.output->mutex.lock();
        end.error = inputs.output->state.error;
        end.recent_lines = inputs.output->state.recent_lines;
    }
    // The flags are copied once, after the engine has ended, and the decision uses these copies. A
    // cancel that arrives later does not change the outcome.
    end.cancel_requested = inputs.control->cancel_requested.load(std::memory_order_acquire);
    end.watchdog_tripped = inputs.control->watchdog_tripped.load();
    end.device_lost = inputs.control->device_lost.load();
    end.found = find_newest_backup_dir(inputs.target_dir, inputs.udid);
    end.target_dir = inputs.target_dir;
    log::info(log_target,
        "start_direct_backup waiter: generation={} pid={} exited is_success={} was_cancelled={} err_msg={} "
        "verified_dir_found={}",
        inputs.generation, inputs.engine->pid(), succeeded, end.cancel_requested, optional_text(end.error),
        end.found.has_value());
    // A recorded error line logs the output even when the exit status was 0.
    if (!succeeded || end.error)
        log::warn(log_target, "backup terminal output: generation={} pid={} lines={}", inputs.generation,
            inputs.engine->pid(), quoted_list(end.recent_lines));
    // After a cancel or a lost device the decision does not look at the snapshot, so the folder is
    // not read for it.
    if (end.found && !end.cancel_requested && !end.device_lost) {
        end.snapshot_state = format::read_snapshot_state(*end.found);
        end.not_verified = verification_of(*end.found, end.snapshot_state, inputs.started_at);
    }

    auto outcome = decide_started_outcome(end);
    // Registered before the final event goes out, so the attempt is over when the page hears of
    // the completion.
    if (outcome.completed) {
        // A failed registration still leaves a completed backup.
        (void)catalog::append_backup_location(*outcome.counted_folder);
    }
    send_final_event(inputs, outcome);
}

void adopt_orphan_backup_waiter(WaiterInputs inputs)
{
    // Only a parent can wait for a process, so an adopted engine is polled. If it has already
    // gone, the loop ends without a pause.
    while (inputs.engine->is_running())
        inputs.environment->clock.sleep_for(orphan_check_interval);
    end_job(inputs);

    AdoptedEngineEnd end;
    end.cancel_requested = inputs.control->cancel_requested.load(std::memory_order_acquire);
    end.device_lost = inputs.control->device_lost.load();
    end.found = find_newest_backup_dir(inputs.target_dir, inputs.udid);
    end.target_dir = inputs.target_dir;
    log::info(log_target,
        "adopt_orphan_backup waiter: generation={} pid={} (adopted, not our child) exited was_cancelled={} "
        "verified_dir_found={}",
        inputs.generation, inputs.engine->pid(), end.cancel_requested, end.found.has_value());
    if (end.found && !end.device_lost) {
        end.snapshot_state = format::read_snapshot_state(*end.found);
        end.not_verified = verification_of(*end.found, end.snapshot_state, inputs.started_at);
    }
    // The outcome is decided from the finished record, so all fields must be filled before this
    // call.
    send_final_event(inputs, decide_adopted_outcome(end));
}

} // namespace quarnel::backup::direct
