// The progress event of the direct backup, "direct-backup-progress", and its
// payload. The pollers send running events about once a second, each waiter
// one final event with `is_finished` true; nothing else sends it.
#pragma once

#include "core/json.h"
#include "runtime/application.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::backup::direct {

inline constexpr std::string_view progress_event_name = "direct-backup-progress";

// The coarse phases, with their step numbers.
enum class BackupPhase : std::uint8_t { Indexing = 1, Transferring = 2, Finishing = 3 };
std::string_view phase_name(BackupPhase phase);

// The payload; `to_json` writes all sixteen keys in this order, absent values
// as null.
struct BackupProgress {
    float percent = 0; // 0 to 100; not finite: null
    std::uint64_t files_transferred = 0;
    std::uint64_t bytes_transferred = 0;
    std::string transferred_formatted; // format_size of bytes_transferred
    std::string status_message;
    bool is_finished = false;
    std::optional<std::string> error; // final events: a coded text, an engine line or "USER_CANCELLED"
    std::optional<std::string> backup_path; // the completed event only
    std::optional<std::string> speed_formatted;
    std::optional<std::string> eta_formatted;
    std::optional<BackupPhase> phase; // written as `phase` and `phaseStep`
    bool is_estimated = false;
    std::optional<std::string> status_code;
    std::optional<double> speed_bytes_per_sec; // not finite: null
    std::optional<std::uint64_t> eta_seconds;
};

// Keys percent, filesTransferred, bytesTransferred, transferredFormatted,
// statusMessage, isFinished, error, backupPath, speedFormatted, etaFormatted,
// phase, phaseStep, isEstimated, statusCode, speedBytesPerSec, etaSeconds.
// `percent` in the shortest decimal form that reads back as the same 32-bit
// value (45.5, 0.1), so the page never sees 0.10000000149011612.
Json to_json(const BackupProgress& progress);

// A 32-bit float as the JSON number of its shortest form; null when not finite.
Json shortest_float_json(float value);

// Sends the event to the page. A failed send is not reported. Any thread;
// the caller holds no lock of the direct backup.
void emit_backup_progress(runtime::Application& app, const BackupProgress& progress);

} // namespace quarnel::backup::direct
