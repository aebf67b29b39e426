/*
 * Gathers facts about the installation, log files and crash reports into a private staging folder,
 * has zip pack that folder into a new archive, then deletes the staging copy. Text files reach
 * staging through one path: read with a size bound, checked as UTF-8, redacted, written. The
 * access probe and the storage breakdown feed system_info.json, which is redacted after it has
 * been serialised. A log or report that can't be read is skipped, while a missing scratch folder
 * or a failed zip run ends the export with an error.
 */
#include "housekeeping/diagnostics_bundle.h"

#include "core/utc_time.h"
#include "core/utf8.h"
#include "housekeeping/cache_categories.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/identity.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "runtime/scratch_area.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fmt/chrono.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

namespace quarnel::housekeeping {

namespace fs = std::filesystem;

FullDiskAccessStatus probe_full_disk_access()
{
    auto support = platform::application_support_dir();
    // Without a folder to test, nothing has been refused, so access counts as granted and
    // mobilesync_exists stays false. The same triple is returned below when neither candidate
    // exists.
    if (!support) return { true, false, false };
    fs::path mobilesync = *support / "MobileSync";
    fs::path probed = mobilesync / "Backup";
    // The deeper folder is preferred; its parent is tried only when the deeper one yields no
    // status.
    if (!platform::file_status(probed)) {
        probed = mobilesync;
        if (!platform::file_status(probed)) return { true, false, false };
    }
    // Opening the folder or reading its entries may be refused.
    auto listed = platform::list_folder(probed);
    // Only a permission error counts as a refusal. A listing that fails for another reason, such
    // as an I/O error, still reports has_access as true.
    bool denied = !listed && (listed.error().is(EACCES) || listed.error().is(EPERM));
    return { !denied, true, denied };
}

std::string redact_log_text(std::string_view text)
{
    std::string out(text);
    // The literal home path goes first because the pattern below covers only letters, digits, dot,
    // underscore and hyphen. With the home "/home/a b" the pattern alone would stop after
    // "/home/a" and leave " b" in the text.
    if (auto home = platform::home_dir()) {
        std::string home_text = core::path_to_utf8_lossy(*home);
        // An empty needle would match at every position and never advance the search, and "/"
        // would turn every path separator into a marker.
        if (!home_text.empty() && home_text != "/") {
            std::string replaced;
            std::size_t from = 0;
            // Builds a second string instead of editing in place, so the search never looks at a
            // marker it has just inserted and each match moves `from` past the whole home path.
            for (std::size_t at; (at = out.find(home_text, from)) != std::string::npos;
                 from = at + home_text.size())
                replaced.append(out, from, at - from).append("/Users/[REDACTED]");
            replaced.append(out, from, std::string::npos);
            out = std::move(replaced);
        }
    }
    struct Rule {
        const char* pattern;
        const char* marker;
    };
    // Order matters. The phone pattern has no word boundary at its start and can match the tail of
    // a longer digit run, so the identifier patterns must first replace their matches whole. The
    // first rule can't match a marker left by the home replacement, because "[" is outside its
    // character class.
    static constexpr Rule rules[] = {
        { R"(/(?:Users|home)/[a-zA-Z0-9._-]+)", "/Users/[REDACTED]" },
        { R"([a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,})", "[REDACTED_EMAIL]" },
        { R"(\b[0-9a-fA-F]{40}\b)", "[REDACTED_UDID]" },
        { R"(\b[0-9a-fA-F]{8}-[0-9a-fA-F]{16}\b)", "[REDACTED_UDID]" },
        { R"((?:\+?\d{1,3}[-.\s]?)?(?:\(?\d{3}\)?[-.\s]?)\d{3}[-.\s]?\d{4}\b)", "[REDACTED_PHONE]" },
    };
    for (const auto& rule : rules) {
        RE2::Options options;
        options.set_log_errors(false);
        RE2 expression(rule.pattern, options);
        if (!expression.ok()) continue;
        // The markers are literal: RE2 would read a backslash in them as a group reference.
        std::string rewrite;
        for (const char* c = rule.marker; *c; ++c) {
            if (*c == '\\') rewrite += '\\';
            rewrite += *c;
        }
        RE2::GlobalReplace(&out, expression, rewrite);
    }
    return out;
}

namespace {

// Log files stay below 5,000,000 bytes and crash reports are smaller still;
// a file far beyond that is no log and is left out.
constexpr std::size_t max_bundled_file_bytes = 64 << 20;

std::optional<std::string> read_utf8_file(const fs::path& path)
{
    auto text = platform::read_regular(path, max_bundled_file_bytes);
    // One invalid sequence rejects the whole file, so the redaction and its patterns work on valid
    // UTF-8 only.
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Copies, redacted, every regular file directly in `folder` into `into`.
void copy_redacted_files(const fs::path& folder, const fs::path& into)
{
    auto entries = platform::list_folder(folder);
    // A folder that can't be listed, for instance because it was never created, adds nothing to
    // the bundle and is no error.
    if (!entries) return;
    for (const auto& entry : *entries) {
        auto status = platform::link_status(folder / entry.name);
        if (!status || !status->is_regular()) continue;
        auto text = read_utf8_file(folder / entry.name);
        if (!text) continue;
        write_text(into / entry.name, redact_log_text(*text));
    }
}

std::string system_arch()
{
    std::string machine = platform::machine_name();
    return machine.empty() ? std::string("unknown") : machine;
}

// The bundle's name with the time it is made; a name already taken gets a
// counter, since zip would add to an existing archive instead of replacing it.
fs::path fresh_bundle_path()
{
    // Falls back to /tmp both when there is no home folder and when the download folder can't be
    // determined.
    fs::path folder = platform::home_dir() ? platform::downloads_dir().value_or("/tmp") : fs::path("/tmp");
    // Nothing on Linux makes the download folder, and zip cannot make it; a
    // folder that still cannot be made leaves the failure to zip.
    (void)platform::make_folders(folder);
    std::string stamp = fmt::format("{:%Y%m%d_%H%M%S}", fmt::gmtime(std::time(nullptr)));
    fs::path path = folder / fmt::format("Quarnel_Diagnostics_{}.zip", stamp);
    // Takes the first free name: if the plain stamped name and the one ending in _1 exist, the
    // result ends in _2. This only checks; the file itself appears when zip runs.
    for (int n = 1; platform::link_status(path).has_value(); ++n)
        path = folder / fmt::format("Quarnel_Diagnostics_{}_{}.zip", stamp, n);
    return path;
}

} // namespace

Result<DiagnosticsBundleResult> build_diagnostics_bundle(const std::optional<fs::path>& log_dir)
{
    auto root = QZ_TRY(runtime::scratch_root());
    // A fresh private folder per bundle, so that two exports at once never mix.
    auto made = platform::make_temporary_folder(
        root / fmt::format("kqz_diagnostics_staging_{}_XXXXXX", platform::process_id()));
    // Everything below writes into this folder, so the export stops here if it could not be made.
    if (!made) return platform::fail_os(made.error());
    fs::path staging = std::move(*made);

    nlohmann::json info; // std::map keys: byte order at every level
    auto access = probe_full_disk_access();
    info["app_name"] = "Quarnel";
    info["app_version"] = QUARNEL_VERSION;
    info["arch"] = system_arch();
    info["full_disk_access"]
        = { { "has_access", access.has_access }, { "mobilesync_exists", access.mobilesync_exists },
              { "permission_denied", access.permission_denied } };
    info["os"] = "linux";
    nlohmann::json categories = nlohmann::json::array();
    auto breakdown = build_storage_breakdown(log_dir);
    for (const auto& c : breakdown.categories)
        categories.push_back({ { "file_count", c.file_count }, { "id", c.id }, { "name", c.name },
            { "path", c.path }, { "size_bytes", c.size_bytes } });
    info["storage_breakdown"]
        = { { "categories", categories }, { "total_cache_bytes", breakdown.total_cache_bytes },
              { "total_cache_files", breakdown.total_cache_files } };
    info["timestamp"] = core::rfc3339_utc_now();
    // Redacting the dumped text covers every string in it at once, including the category paths.
    // The replace handler substitutes invalid UTF-8, where the library's default handler would
    // throw.
    write_text(staging / "system_info.json",
        redact_log_text(info.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)));

    (void)platform::make_folders(staging / "logs");
    // Without a log folder the archive still gets an empty logs folder.
    if (log_dir) copy_redacted_files(*log_dir, staging / "logs");

    (void)platform::make_folders(staging / "crash_reports");
    fs::path crash_root = crash_reports_root();
    copy_redacted_files(crash_root, staging / "crash_reports");
    // Reports one level down are copied as well, into the same flat target folder. Subfolders of
    // those subfolders are not visited.
    if (auto entries = platform::list_folder(crash_root))
        for (const auto& entry : *entries)
            if (auto status = platform::link_status(crash_root / entry.name);
                status && status->is_directory())
                copy_redacted_files(crash_root / entry.name, staging / "crash_reports");

    fs::path bundle = fresh_bundle_path();
    // Zip runs inside the staging folder and packs ".", so entries are stored as "logs/..." and
    // "crash_reports/..." without the scratch path in front.
    platform::ChildCommand zip {
        .program = "/usr/bin/zip", .args = { "-r", bundle.string(), "." }, .working_dir = staging
    };
    auto run = platform::run_process(zip, std::chrono::minutes(10));
    if (!run) return fail(fmt::format("Failed to execute /usr/bin/zip: {}", run.error().text()));
    // The staging folder is the program's own, made private above.
    std::error_code error;
    // Runs before the exit status is examined, so a zip that ran and failed doesn't leave its
    // staging copy behind. The overload with an error code keeps a failed removal from throwing or
    // changing the outcome.
    fs::remove_all(staging, error);
    if (run->exit_status != 0 || run->signal != 0 || run->timed_out) {
        // An exit status means something only if the process ended by itself. Status 12 gives
        // "Some(12)", while a signal or the ten-minute limit gives "None".
        bool exited = run->signal == 0 && !run->timed_out;
        return fail(fmt::format("zip process exited with code: {}",
            exited ? fmt::format("Some({})", run->exit_status) : std::string("None")));
    }
    auto status = platform::file_status(bundle);
    // If the finished archive can't be examined, its size is reported as 0 and the export still
    // counts as a success.
    return DiagnosticsBundleResult { true, core::path_to_utf8_lossy(bundle), status ? status->size : 0 };
}

// Uses the same three keys as the full_disk_access object in system_info.json.
Json to_json(const FullDiskAccessStatus& s)
{
    return Json { { "has_access", s.has_access }, { "mobilesync_exists", s.mobilesync_exists },
        { "permission_denied", s.permission_denied } };
}

Json to_json(const DiagnosticsBundleResult& r)
{
    return Json { { "success", r.success }, { "bundle_path", r.bundle_path },
        { "size_bytes", r.size_bytes } };
}

} // namespace quarnel::housekeeping
