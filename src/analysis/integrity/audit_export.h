// Saving an audit report where the user chooses: a JSON document that wraps
// the report the page holds with a schema version, the time and a fixed
// note. The report is written as received (its object keys sorted), never
// checked or recomputed. A destination inside the audited backup, or a
// symbolic link, is refused; the file is written under a temporary name
// beside the destination and renamed over it, so a link swapped in after the
// checks is replaced, never followed, and a failed write leaves the old file.
#pragma once

#include "core/result.h"
#include "platform/dialogs.h"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::analysis::integrity {

inline constexpr std::string_view audit_export_note
    = "Generated locally. This report records the requested checks at scan time; it is not a guarantee "
      "of complete device coverage or successful restoration.";

// The document's bytes: {backupPath, exportedAt, note, report,
// schemaVersion: 1}, every object's keys in byte-wise order, indented by two
// spaces, one line feed after it. `exported_at` as RFC 3339 in UTC. Fails
// with the serialiser's text (a text that is not UTF-8).
Result<std::string> audit_export_document(std::string_view backup_path, const nlohmann::json& report,
    std::chrono::system_clock::time_point exported_at);

// Writes the document of `report` to `destination` after the checks, in this
// order: the backup folder canonicalises (else the OS text), the destination
// has a parent folder ("Invalid report destination") that canonicalises (else
// the OS text) and does not lie inside the backup ("Rapor kaynak yedeğin
// içine kaydedilemez / Cannot save the report inside the source backup"), an
// existing destination does not resolve into the backup ("Kaynak yedeğin
// üzerine yazılamaz / Cannot overwrite the source backup") and is no link
// ("Sembolik bağlantıya rapor yazılamaz / Cannot save a report to a symbolic
// link"). The new file gets mode 0666 less the umask. Write failures give the
// OS text. Gives the destination as text (invalid UTF-8 replaced). Blocks on
// the file system; the blocking pool.
Result<std::string> write_audit_export(
    std::string_view backup_path, const std::filesystem::path& destination, const nlohmann::json& report);

// The command's whole road: the save dialog (titled "Backup Health Report" or
// "Yedek Sağlığı Raporu" by `language`, "Yedek Sağlığı Raporu / Backup Health
// Report" when it names none; "backup-health-report.json", a "JSON" filter), "CANCELLED"
// when it is closed, then write_audit_export. Waits for the dialog; a worker
// or the blocking pool, never the main thread.
Result<std::string> export_backup_audit(std::string_view backup_path, const nlohmann::json& report,
    platform::Dialogs& dialogs, const std::optional<std::string>& language = {});

} // namespace quarnel::analysis::integrity
