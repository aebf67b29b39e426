/*
 * Turns a progress record into the JSON payload and hands it to the application's event channel.
 * Each call works from its arguments alone, so nothing here needs a lock or an order of calls.
 */
#include "backup/direct/backup_progress.h"

#include <charconv>
#include <cmath>

namespace quarnel::backup::direct {

using core::optional_json;

std::string_view phase_name(BackupPhase phase)
{
    switch (phase) {
    case BackupPhase::Indexing:
        return "indexing";
    case BackupPhase::Transferring:
        return "transferring";
    case BackupPhase::Finishing:
        return "finishing";
    }
    // Reached only by a value outside the enumerators; the name is then empty.
    return {};
}

Json shortest_float_json(float value)
{
    // JSON has no NaN or infinity, so null stands for them.
    if (!std::isfinite(value)) return nullptr;
    // The shortest text that reads back as this float, read again as the
    // double that the JSON writer prints in its own shortest form.
    // from_chars, not strtod: strtod reads the process locale's decimal
    // separator, and under a Turkish desktop "12.5" would read as 12.
    char text[32];
    // to_chars without a precision gives the shortest text and writes no terminating NUL, so `end`
    // must bound the reading. For 33.3f it writes "33.3", which reads back as the double 33.3; a
    // plain cast would print 33.29999923706055.
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc {}) return static_cast<double>(value);
    double read_back = 0;
    if (std::from_chars(text, end, read_back).ec != std::errc {}) return static_cast<double>(value);
    return read_back;
}

Json to_json(const BackupProgress& progress)
{
    Json json = Json::object();
    json["percent"] = shortest_float_json(progress.percent);
    json["filesTransferred"] = progress.files_transferred;
    json["bytesTransferred"] = progress.bytes_transferred;
    json["transferredFormatted"] = progress.transferred_formatted;
    json["statusMessage"] = progress.status_message;
    json["isFinished"] = progress.is_finished;
    json["error"] = optional_json(progress.error);
    json["backupPath"] = optional_json(progress.backup_path);
    json["speedFormatted"] = optional_json(progress.speed_formatted);
    json["etaFormatted"] = optional_json(progress.eta_formatted);
    // Name and step come from the same optional, so they are null together or set together:
    // Transferring gives "transferring" and 2.
    json["phase"] = progress.phase ? Json(phase_name(*progress.phase)) : Json(nullptr);
    json["phaseStep"] = progress.phase ? Json(static_cast<std::uint8_t>(*progress.phase)) : Json(nullptr);
    json["isEstimated"] = progress.is_estimated;
    json["statusCode"] = optional_json(progress.status_code);
    // This value is already a double, so it needs no shortening, only the check for a finite
    // number.
    bool speed_known = progress.speed_bytes_per_sec && std::isfinite(*progress.speed_bytes_per_sec);
    json["speedBytesPerSec"] = speed_known ? Json(*progress.speed_bytes_per_sec) : Json(nullptr);
    json["etaSeconds"] = optional_json(progress.eta_seconds);
    return json;
}

void emit_backup_progress(runtime::Application& app, const BackupProgress& progress)
{
    app.emit(progress_event_name, to_json(progress));
}

} // namespace quarnel::backup::direct
