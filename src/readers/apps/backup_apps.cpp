/*
 * Builds the list of apps a backup knows, and the list of files one app keeps in it.
 * read_backup_apps gathers apps in a map keyed by bundle id: Info.plist supplies names and icons
 * first, then the index lays its totals over those entries and adds apps that only it knows, and
 * the shared-documents mark comes last because it looks up existing entries.
 * read_app_sandbox_files reads the rows of a single domain from the same index. A main query that
 * cannot be prepared fails the call, whereas one that breaks off midway keeps what was read.
 */
#include "readers/apps/backup_apps.h"

#include "backup/format/backup_sqlite.h"
#include "backup/format/file_metadata.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/plist.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "platform/files/paths.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <map>
#include <sqlite3.h>
#include <unordered_map>

namespace quarnel::readers::apps {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "quarnel_lib::apps";
// app_id_of strips this prefix and read_app_sandbox_files puts it back; the LIKE patterns in the
// queries spell it out again, so all of them must change together.
constexpr std::string_view app_domain_prefix = "AppDomain-";

// Every row of the app domains with its metadata, summed per domain below.
// The query's LIKE also matches other letter cases; those rows are dropped.
constexpr std::string_view app_rows_query = "SELECT domain, file FROM Files WHERE domain LIKE 'AppDomain-%';";
// Domains that keep a file or a link below "Documents/". A device lists the
// "Documents" folder of every app, so the folder alone says nothing.
constexpr std::string_view documents_query
    = "SELECT DISTINCT domain FROM Files WHERE domain LIKE "
      "'AppDomain-%' AND relativePath GLOB 'Documents/*' AND flags != 2;";
// Sorting by path puts a folder ahead of what lies in it, since a text sorts after its own prefix.
constexpr std::string_view sandbox_query
    = "SELECT relativePath, fileID, file, flags FROM Files WHERE domain = ?1 ORDER BY relativePath ASC;";

constexpr std::array<std::byte, 8> png_signature { std::byte { 0x89 }, std::byte { 0x50 }, std::byte { 0x4E },
    std::byte { 0x47 }, std::byte { 0x0D }, std::byte { 0x0A }, std::byte { 0x1A }, std::byte { 0x0A } };

// Asks only whether the folder itself can be found. Info.plist and the index may still be missing,
// which each caller handles in its own way.
Result<void> require_metadata(const fs::path& backup_folder)
{
    if (!platform::file_status(backup_folder))
        return fail(fmt::format("Yedekleme klasörü bulunamadı: {}", core::path_to_utf8_lossy(backup_folder)));
    return {};
}

BackupApp app_with_defaults(std::string bundle_id)
{
    BackupApp app;
    // Copied before the next line moves the id away; in the other order the name would be lost.
    app.name = bundle_id;
    app.bundle_id = std::move(bundle_id);
    app.version = "1.0";
    return app;
}

// Names, version, developer and genre from the app's iTunes metadata, a
// property list of its own inside Info.plist. An empty text counts as given.
void apply_itunes_metadata(BackupApp& app, const core::PlistValue& entry)
{
    // Each early return leaves the defaults standing, so an app with absent or unreadable metadata
    // is still listed under its bundle id.
    const core::PlistData* data = core::dict_data(entry, "iTunesMetadata");
    if (!data) return;
    auto metadata = core::parse_property_list(core::as_text_of(*data));
    if (!metadata || !metadata->as_dict()) return;
    // The display name is consulted only when itemName is absent; with neither, the name stays the
    // bundle id.
    if (const auto* name = core::dict_string(*metadata, "itemName"))
        app.name = *name;
    else if (const auto* display_name = core::dict_string(*metadata, "bundleDisplayName"))
        app.name = *display_name;
    if (const auto* version = core::dict_string(*metadata, "bundleShortVersionString"))
        app.version = *version;
    if (const auto* artist = core::dict_string(*metadata, "artistName")) app.artist = *artist;
    if (const auto* genre = core::dict_string(*metadata, "genre")) app.genre = *genre;
}

// Only data that begins with the PNG signature is accepted, because the data URL declares it as
// image/png. The size is compared first so that shorter data is not read past its end.
std::optional<std::string> placeholder_icon(const core::PlistValue& entry)
{
    const core::PlistData* icon = core::dict_data(entry, "PlaceholderIcon");
    if (!icon || icon->size() < png_signature.size()
        || !std::equal(png_signature.begin(), png_signature.end(), icon->begin()))
        return std::nullopt;
    return core::data_url("image/png", *icon);
}

void add_info_plist_apps(const backup::format::OpenedBackup& backup, std::map<std::string, BackupApp>& apps)
{
    // An unreadable Info.plist is no error here: the index can still supply the apps, under their
    // short names.
    auto info = backup.info_plist();
    if (!info) return;
    const core::PlistDict* applications = core::dict_dict(*info, "Applications");
    if (!applications) return;
    for (const auto& [bundle_id, entry] : applications->entries()) {
        BackupApp app = app_with_defaults(bundle_id);
        apply_itunes_metadata(app, entry);
        app.icon_data_url = placeholder_icon(entry);
        apps.insert_or_assign(bundle_id, std::move(app));
    }
}

// The part of the id after its last ".", or the whole id when nothing follows one.
std::string short_app_name(std::string_view id)
{
    auto dot = id.rfind('.');
    // Without the second test an id ending in "." would give an empty name. "com.example.notes"
    // gives "notes", while "com.example." is returned whole.
    if (dot == std::string_view::npos || dot + 1 == id.size()) return std::string(id);
    return std::string(id.substr(dot + 1));
}

// Used for an id that has rows in the index but no entry from Info.plist; fixed texts stand in for
// the version and genre the index does not give. The short name must be taken before the id is
// moved.
BackupApp index_only_app(std::string id)
{
    BackupApp app;
    app.name = short_app_name(id);
    app.bundle_id = std::move(id);
    app.version = "Sistem/Dahili";
    app.genre = "Sistem Uygulaması";
    return app;
}

// The app id of a domain that begins with "AppDomain-" exactly.
std::optional<std::string> app_id_of(const core::Statement& statement, int column)
{
    // SQLite can store a value of another type than the column declares; such a row gives no id
    // and the callers skip it. A domain of the bare prefix gives an empty id, not none.
    if (!statement.is_text(column)) return std::nullopt;
    std::string domain = statement.text(column);
    if (!domain.starts_with(app_domain_prefix)) return std::nullopt;
    return domain.substr(app_domain_prefix.size());
}

// A row without a readable size counts as 0 bytes, so it still raises the row count but not the
// total.
std::uint64_t recorded_size(const core::Statement& statement, int column)
{
    if (!statement.is_blob(column)) return 0;
    return backup::format::recorded_file_size(statement.blob(column)).value_or(0);
}

// The query does not filter on flags, so rows counts folders and links along with files, and that
// number becomes the app's file_count.
struct DomainTotals {
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
};

Result<void> add_index_totals(sqlite3* index, std::map<std::string, BackupApp>& apps)
{
    auto rows = core::Statement::prepare(index, app_rows_query);
    if (!rows)
        return backup::format::fail_store_read(
            fmt::format("Manifest.db AppDomain sorgulanamadı: {}", rows.error().text()), "manifest");
    std::unordered_map<std::string, DomainTotals> totals;
    while (true) {
        auto row = rows->step();
        // Stopping here is not a failure: the sums gathered so far are still applied below, so the
        // totals may be too low after the logged warning.
        if (!row) {
            log::warn(log_target, "reading the app domains stopped: {}", row.error().text());
            break;
        }
        if (!*row) break;
        auto id = app_id_of(*rows, 0);
        if (!id) continue;
        auto& sums = totals[*id];
        ++sums.rows;
        sums.bytes += recorded_size(*rows, 1);
    }
    for (auto& [id, sums] : totals) {
        // An app known from Info.plist keeps its name, version and icon and only gains the totals;
        // an entry is created only where none exists.
        auto found = apps.find(id);
        if (found == apps.end()) found = apps.emplace(id, index_only_app(id)).first;
        found->second.file_count = sums.rows;
        found->second.total_size_bytes = sums.bytes;
    }
    return {};
}

// A failure here only leaves the apps unmarked.
void mark_shared_documents(sqlite3* index, std::map<std::string, BackupApp>& apps)
{
    auto domains = core::Statement::prepare(index, documents_query);
    if (!domains) return;
    while (true) {
        auto row = domains->step();
        // The end of the rows and a failed step are treated alike; marks already set remain.
        if (!row || !*row) return;
        auto id = app_id_of(*domains, 0);
        if (!id) continue;
        // Looks up without creating: if the totals stopped early, an id may be missing from the
        // map, and it is not added here.
        if (auto found = apps.find(*id); found != apps.end()) found->second.has_shared_documents = true;
    }
}

} // namespace

Result<std::vector<BackupApp>> read_backup_apps(const backup::format::OpenedBackup& backup)
{
    QZ_TRY_VOID(require_metadata(backup.folder()));
    std::map<std::string, BackupApp> by_id;
    add_info_plist_apps(backup, by_id);

    // A failed opening and a null index both leave just the apps of Info.plist, unlike
    // read_app_sandbox_files, which reports an error in either case.
    if (auto index = backup.folder_index(); index && *index) {
        QZ_TRY_VOID(add_index_totals(*index, by_id));
        mark_shared_documents(*index, by_id);
    }

    std::vector<BackupApp> apps;
    apps.reserve(by_id.size());
    for (auto& [id, app] : by_id)
        apps.push_back(std::move(app));
    // Apps with an icon come first whatever their size, so one of 1 MB precedes one of 5 GB
    // without an icon; within each group the larger comes first. The sort is stable, so equal
    // sizes keep the map's order by bundle id.
    std::stable_sort(apps.begin(), apps.end(), [](const BackupApp& a, const BackupApp& b) {
        if (a.icon_data_url.has_value() != b.icon_data_url.has_value()) return a.icon_data_url.has_value();
        return a.total_size_bytes > b.total_size_bytes;
    });
    return apps;
}

Result<std::vector<AppSandboxFile>> read_app_sandbox_files(
    const backup::format::OpenedBackup& backup, std::string_view bundle_id)
{
    QZ_TRY_VOID(require_metadata(backup.folder()));
    sqlite3* index = QZ_TRY(backup.folder_index());
    // QZ_TRY has already returned on an error; a null pointer is the separate case of a backup
    // without an index.
    if (!index) return fail("Manifest.db bulunamadı");

    auto rows = core::Statement::prepare(index, sandbox_query);
    if (!rows)
        return backup::format::fail_store_read(
            fmt::format("Uygulama dosyaları sorgulanamadı: {}", rows.error().text()), "manifest");
    // The id is bound as a value, so quotes or wildcards in it cannot change the query.
    if (auto bound = rows->bind(1, fmt::format("{}{}", app_domain_prefix, bundle_id)); !bound)
        return backup::format::fail_store_read(
            fmt::format("Uygulama dosyaları okunamadı: {}", bound.error().text()), "manifest");

    std::vector<AppSandboxFile> files;
    while (true) {
        auto row = rows->step();
        // The caller receives the rows read so far as a success; only the log tells that the list
        // is cut short.
        if (!row) {
            log::warn(log_target, "reading the files of {} stopped: {}", bundle_id, row.error().text());
            break;
        }
        if (!*row) break;
        // Rows without a text path or file ID are left out here although add_index_totals counts
        // them, so this list can be shorter than the app's file_count.
        if (!rows->is_text(0) || !rows->is_text(1)) continue;
        AppSandboxFile file;
        file.relative_path = rows->text(0);
        file.file_id = rows->text(1);
        file.size_bytes = recorded_size(*rows, 2);
        // The type is tested first because int64 would convert a text "2" to the number; any flag
        // not stored as an integer means "not a folder".
        file.is_directory = rows->column_type(3) == SQLITE_INTEGER && rows->int64(3) == 2;
        if (!file.is_directory) {
            // Only hexadecimal IDs, and only stored files that lie inside the
            // folder: an ID holding "/", "\" or ".." never leads out of it.
            if (auto stored = backup.stored_file(file.file_id))
                file.absolute_payload_path = core::path_to_utf8_lossy(*stored);
        }
        files.push_back(std::move(file));
    }
    return files;
}

} // namespace quarnel::readers::apps
