/*
 * Decides what a folder is by testing a handful of names directly inside it, then reading property
 * lists and the index as far as those names call for it. The archive markers are tested first,
 * then the full layout, then its remains, so an earlier match hides a later one. Property lists
 * all pass through one size-limited reader, whose failures become corrupt-backup errors for
 * Info.plist and Manifest.plist but only a missing state for Status.plist.
 */
#include "backup/format/folder_classification.h"

#include "backup/layout/backup_layout.h"
#include "core/plist.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"

#include <fmt/format.h>
#include <set>

namespace quarnel::backup::format {

namespace fs = std::filesystem;

namespace {

// Info.plist carries the device's app list with icons and can reach a few
// megabytes; nothing a device writes comes near this.
constexpr std::size_t max_property_list_bytes = 64 * 1024 * 1024;

enum class EntryKind : std::uint8_t { RegularFile, Directory, Any };

bool has_entry(const fs::path& folder, std::string_view name, EntryKind kind)
{
    auto status = platform::file_status(folder / name);
    // A failed lookup counts as absent whatever its cause, so a name that cannot be looked at
    // weighs the same as one that is not there.
    if (!status) return false;
    switch (kind) {
    case EntryKind::RegularFile:
        return status->is_regular();
    case EntryKind::Directory:
        return status->is_directory();
    case EntryKind::Any:
        return true;
    }
    // Reached only by a value outside the enumeration, since each enumerator returns inside the
    // switch.
    return false;
}

// Reads a property list whose root must be a dictionary; the error details
// name the file as the backup's callers show them.
Result<core::PlistValue> read_dictionary(const fs::path& folder, std::string_view name)
{
    auto list = read_property_list_file(folder / name);
    if (!list) return fail(ErrorCode::BackupCorrupt, fmt::format("{}: {}", name, list.error().text()));
    // A property list may parse well and still have an array or a single value as its root, which
    // has no keys to look up.
    if (!list->as_dict()) return fail(ErrorCode::BackupCorrupt, fmt::format("{} is not a dictionary", name));
    return std::move(*list);
}

} // namespace

bool is_existing_folder(const fs::path& path)
{
    auto status = platform::file_status(path);
    return status && status->is_directory();
}

Result<core::PlistValue> read_info_plist(const fs::path& backup_folder)
{
    return read_property_list_file(backup_folder / layout::info_file);
}

Result<core::PlistValue> read_property_list_file(const fs::path& file)
{
    auto bytes = platform::read_regular(file, max_property_list_bytes);
    // The limit is 64 * 1024 * 1024 = 67,108,864 bytes; a larger file ends here and is never
    // parsed.
    if (!bytes) return platform::fail_os(bytes.error());
    return core::parse_property_list(*bytes);
}

std::optional<std::string> read_snapshot_state(const fs::path& folder)
{
    auto status = read_property_list_file(folder / layout::status_file);
    // An unreadable file, a root that is no dictionary and a missing key all end as null, so
    // callers choose their own fallback word. The string is copied out while `status` is still
    // alive.
    const auto* state = status ? core::dict_string(*status, "SnapshotState") : nullptr;
    if (!state) return std::nullopt;
    return *state;
}

Result<bool> check_manifest_db_schema(const fs::path& manifest_db)
{
    auto db = QZ_TRY(core::open_sqlite_immutable(manifest_db));
    auto schema_error = [&](const CommandError& error) {
        return fail(fmt::format("Manifest.db şeması okunamadı: {}", error.text()));
    };
    auto statement = core::Statement::prepare(db.get(), "PRAGMA table_info(Files)");
    if (!statement) return schema_error(statement.error());
    std::set<std::string> columns;
    for (;;) {
        auto row = statement->step();
        if (!row) return schema_error(row.error());
        if (!*row) break;
        // Column 1 of each row is the column's name; a null there is reported as a failed read
        // before text() is asked for it.
        if (statement->is_null(1))
            return fail(fmt::format("Manifest.db şeması okunamadı: {}", statement->error_text()));
        columns.insert(statement->text(1));
    }
    // Extra columns are allowed, but the names are compared exactly: a column called "fileid" does
    // not count as "fileID".
    for (const char* required : { "fileID", "domain", "relativePath", "flags" })
        if (!columns.contains(required)) return false;
    return true;
}

Result<BackupFolderKind> classify_backup_folder(const fs::path& folder)
{
    using Tag = BackupFolderKind::Tag;
    if (!is_existing_folder(folder)) return BackupFolderKind { .tag = Tag::NotABackup };
    // One marker is enough and outranks everything below: a folder holding "Payload" beside all
    // four backup files is still an ExtractedArchive.
    if (has_entry(folder, "Payload", EntryKind::Directory)
        || has_entry(folder, "Metadata", EntryKind::Directory)
        || has_entry(folder, "ExtractedArchive", EntryKind::Any))
        return BackupFolderKind { .tag = Tag::ExtractedArchive };

    bool info = has_entry(folder, layout::info_file, EntryKind::RegularFile);
    bool manifest_plist = has_entry(folder, layout::manifest_file, EntryKind::RegularFile);
    bool manifest_db = has_entry(folder, layout::index_file, EntryKind::RegularFile);
    bool status = has_entry(folder, layout::status_file, EntryKind::RegularFile);

    if (manifest_plist && manifest_db) {
        // A missing Info.plist fails here too: the full layout demands it.
        QZ_TRY(read_dictionary(folder, layout::info_file));
        // Read after Info.plist, so when both are broken the error names Info.plist.
        auto manifest = QZ_TRY(read_dictionary(folder, layout::manifest_file));
        // This must come before the schema check: the index of an encrypted backup does not read
        // as SQLite, so the check would turn the backup into an error.
        if (core::dict_is_true(manifest, "IsEncrypted")) return BackupFolderKind { .tag = Tag::Encrypted };
        if (!QZ_TRY(check_manifest_db_schema(folder / layout::index_file)))
            return fail(ErrorCode::BackupCorrupt, "Manifest.db Files table has unexpected schema");
        // Without a readable state the backup counts as unfinished, giving Incomplete with the
        // reason "SnapshotState=in_progress". Only the exact text "finished" makes it Complete.
        std::string state = read_snapshot_state(folder).value_or("in_progress");
        if (state == "finished") return BackupFolderKind { .tag = Tag::Complete };
        return BackupFolderKind {
            .tag = Tag::Incomplete, .reason = fmt::format("SnapshotState={}", state), .snapshot_state = state
        };
    }
    // At most one of the two manifest files is present here. With Info.plist and Manifest.db alone
    // the reason is "Manifest.plist missing"; Manifest.db with neither Info.plist nor Status.plist
    // falls through to NotABackup.
    if (info || status) {
        const char* reason = manifest_db ? "Manifest.plist missing"
            : manifest_plist             ? "Manifest.db missing"
                                         : "Manifest.db and Manifest.plist missing";
        return BackupFolderKind {
            .tag = Tag::Incomplete,
            .reason = reason,
            .snapshot_state = read_snapshot_state(folder).value_or("unknown"),
        };
    }
    return BackupFolderKind { .tag = Tag::NotABackup };
}

} // namespace quarnel::backup::format
