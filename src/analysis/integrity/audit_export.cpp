/*
 * Wraps an audit report in a JSON document and saves it outside the audited backup. The dialog
 * step passes the chosen path to the write step, which resolves the paths, runs its refusals, and
 * only then serialises and writes. A refusal or a failed serialisation therefore leaves the
 * destination untouched.
 */
#include "analysis/integrity/audit_export.h"

#include "analysis/integrity/backup_entry.h"
#include "backup/raw/extracted_archive.h"
#include "core/interface_language.h"
#include "core/utf8.h"
#include "platform/files/paths.h"
#include "platform/sys_error.h"

namespace quarnel::analysis::integrity {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view inside_refusal
    = "Rapor kaynak yedeğin içine kaydedilemez / Cannot save the report inside the source backup";
constexpr std::string_view overwrite_refusal
    = "Kaynak yedeğin üzerine yazılamaz / Cannot overwrite the source backup";
constexpr std::string_view link_refusal
    = "Sembolik bağlantıya rapor yazılamaz / Cannot save a report to a symbolic link";

} // namespace

Result<std::string> audit_export_document(std::string_view backup_path, const nlohmann::json& report,
    std::chrono::system_clock::time_point exported_at)
{
    // nlohmann::json keeps object keys in a sorted map: the report's objects,
    // whatever order the page sent, come out sorted too.
    nlohmann::json document = {
        { "backupPath", std::string(backup_path) },
        { "exportedAt", backup::raw::format_created_at(exported_at) },
        { "note", std::string(audit_export_note) },
        { "report", report },
        { "schemaVersion", 1 },
    };
    // dump throws on invalid UTF-8, whether in the report or in backup_path; catching it here
    // turns that into an ordinary failed Result.
    try {
        return document.dump(2) + "\n";
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
}

Result<std::string> write_audit_export(
    std::string_view backup_path, const fs::path& destination, const nlohmann::json& report)
{
    // Both sides are resolved before they are compared: with the backup at /b and /out linking to
    // /b/x, the destination /out/r.json has the parent /b/x and is refused.
    auto backup_opened = platform::canonical_path(fs::path(backup_path));
    if (!backup_opened) return platform::fail_os(backup_opened.error());
    const fs::path& backup = *backup_opened;
    if (destination.empty() || !destination.has_relative_path()) return fail("Invalid report destination");
    auto parent_opened = platform::canonical_path(destination.parent_path());
    if (!parent_opened) return platform::fail_os(parent_opened.error());
    const fs::path& parent = *parent_opened;
    if (is_within(parent, backup)) return fail(std::string(inside_refusal));
    // Failing to resolve is normal here, since a new report does not exist yet. The parent check
    // alone would miss a link outside the backup that points to a file within it.
    auto existing = platform::canonical_path(destination);
    if (existing && is_within(*existing, backup)) return fail(std::string(overwrite_refusal));
    // Looks at the link itself, so one that dangles or leads elsewhere is refused too.
    auto seen = platform::link_status(destination);
    if (seen && seen->is_link()) return fail(std::string(link_refusal));

    auto bytes = QZ_TRY(audit_export_document(backup_path, report, std::chrono::system_clock::now()));
    // Joins the file name to the resolved parent, so the write goes to the folder that was checked
    // even if a link in the path as given is repointed meanwhile.
    auto written = platform::write_file_atomically(
        parent / destination.filename(), bytes, platform::default_file_mode());
    if (!written) return platform::fail_os(written.error());
    return core::path_to_utf8_lossy(destination);
}

Result<std::string> export_backup_audit(std::string_view backup_path, const nlohmann::json& report,
    platform::Dialogs& dialogs, const std::optional<std::string>& language)
{
    // A caller that names no language gets both, as it always did.
    constexpr core::DialogText title { .english = "Backup Health Report",
        .turkish = "Yedek Sağlığı Raporu",
        .unnamed = "Yedek Sağlığı Raporu / Backup Health Report" };
    platform::SaveDialogOptions options;
    options.title = title.in(language);
    options.suggested_name = "backup-health-report.json";
    options.filters = { { "JSON", { "json" } } };
    options.buttons = platform::save_buttons(language);
    auto chosen = dialogs.save_file(options);
    // The separate error code lets a caller tell a closed dialog from a failed write.
    if (!chosen) return fail_as(ErrorCode::UserCancelled, "CANCELLED");
    return write_audit_export(backup_path, *chosen, report);
}

} // namespace quarnel::analysis::integrity
