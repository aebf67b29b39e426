#include "readers/notes/notes.h"

#include "backup/format/backup_sqlite.h"
#include "core/apple_time.h"
#include "core/sqlite.h"
#include "core/sqlite_columns.h"
#include "readers/notes/html_sanitiser.h"

#include <algorithm>
#include <fmt/format.h>
#include <span>
#include <unordered_map>

namespace quarnel::readers::notes {

namespace {

using backup::format::OpenedBackup;

constexpr std::string_view legacy_domain = "HomeDomain";
constexpr std::string_view legacy_path = "Library/Notes/notes.sqlite";
constexpr std::string_view notestore_domain = "AppDomainGroup-group.com.apple.notes";
constexpr std::string_view notestore_path = "NoteStore.sqlite";

constexpr std::int64_t notestore_id_offset = 100'000;

constexpr std::string_view legacy_select
    = "SELECT n.Z_PK, COALESCE(n.ZTITLE, 'Başlıksız Not'), b.ZCONTENT, n.ZCREATIONDATE, n.ZMODIFICATIONDATE, "
      "a.ZNAME FROM ZNOTE n LEFT JOIN ZNOTEBODY b ON b.Z_PK = n.ZBODY LEFT JOIN ZSTORE s ON s.Z_PK = "
      "n.ZSTORE LEFT JOIN ZACCOUNT a ON a.Z_PK = s.ZACCOUNT ";
// A note the user deleted keeps its row, flagged, until the sync.
constexpr std::string_view legacy_live_only = "WHERE COALESCE(n.ZDELETEDFLAG, 0) != 1 ";
constexpr std::string_view legacy_order = "ORDER BY n.ZMODIFICATIONDATE DESC";

constexpr std::string_view title_candidates[]
    = { "ZTITLE", "ZTITLE1", "ZTITLE2", "ZUSERTITLE", "ZFALLBACKTITLE", "ZNAME" };
constexpr std::string_view filter_candidates[]
    = { "ZTITLE", "ZTITLE1", "ZTITLE2", "ZUSERTITLE", "ZFALLBACKTITLE", "ZSNIPPET" };
// The note's own date columns first: the plain ones belong to other kinds of
// rows in the schemas that have the numbered ones.
constexpr std::string_view creation_candidates[] = { "ZCREATIONDATE3", "ZCREATIONDATE1", "ZCREATIONDATE" };
constexpr std::string_view modification_candidates[] = { "ZMODIFICATIONDATE1", "ZMODIFICATIONDATE" };

// The dates of a row and the formatted one.
void set_dates(BackupNote& note, std::optional<double> creation, std::optional<double> modification)
{
    note.creation_date = core::apple_seconds_to_unix_ms(creation);
    note.modification_date = core::apple_seconds_to_unix_ms(modification);
    note.formatted_date = core::format_apple_time_utc(modification ? modification : creation);
}

Result<BackupNote> legacy_note(const core::Statement& row)
{
    BackupNote note;
    note.id = QZ_TRY(core::integer_column(row, 0));
    note.title = QZ_TRY(core::text_column(row, 1));
    if (auto body = QZ_TRY(core::optional_text_column(row, 2))) {
        note.body_html = sanitise_note_html(*body);
        note.snippet = html_to_plain_text(*body);
    }
    auto creation = QZ_TRY(core::optional_number_column(row, 3));
    auto modification = QZ_TRY(core::optional_number_column(row, 4));
    note.account_name = QZ_TRY(core::optional_text_column(row, 5));
    note.folder_name = "Notlar";
    set_dates(note, creation, modification);
    return note;
}

Result<BackupNote> notestore_note(const core::Statement& row, std::int64_t id_offset)
{
    BackupNote note;
    std::int64_t key = QZ_TRY(core::integer_column(row, 0));
    if (key < 0 || __builtin_add_overflow(key, id_offset, &note.id))
        return fail(fmt::format("note key {} has no id of its own", key));
    note.title = QZ_TRY(core::text_column(row, 1));
    note.snippet = QZ_TRY(core::optional_text_column(row, 2));
    auto creation = QZ_TRY(core::optional_number_column(row, 3));
    auto modification = QZ_TRY(core::optional_number_column(row, 4));
    note.folder_name = "iCloud Notları";
    note.account_name = "iCloud";
    set_dates(note, creation, modification);
    return note;
}

// Appends a note per row that maps; a stepping failure ends the rows.
template<typename Map> void append_rows(core::Statement& statement, std::vector<BackupNote>& notes, Map map)
{
    while (true) {
        auto has_row = statement.step();
        if (!has_row || !*has_row) return;
        if (auto note = map(statement)) notes.push_back(std::move(*note));
    }
}

// The folder each note of a store stands in, by the note's key, where the
// store names one (a non-empty text): `sql` reads the key and the name.
std::unordered_map<std::int64_t, std::string> named_folders(sqlite3* db, std::string_view sql)
{
    std::unordered_map<std::int64_t, std::string> folders;
    auto statement = core::Statement::prepare(db, sql);
    if (!statement) return folders;
    while (true) {
        auto has_row = statement->step();
        if (!has_row || !*has_row) break;
        auto key = core::integer_column(*statement, 0);
        auto name = core::text_column(*statement, 1);
        if (key && name && !name->empty()) folders.emplace(*key, std::move(*name));
    }
    return folders;
}

// Gives the notes from `first` on the folder their store names; the others
// keep the store's default folder name.
void name_folders(std::vector<BackupNote>& notes, std::size_t first, std::int64_t id_offset,
    const std::unordered_map<std::int64_t, std::string>& folders)
{
    for (std::size_t i = first; i < notes.size(); ++i)
        if (auto found = folders.find(notes[i].id - id_offset); found != folders.end())
            notes[i].folder_name = found->second;
}

void read_legacy_notes(sqlite3* db, std::vector<BackupNote>& notes)
{
    auto columns = core::table_columns(db, "ZNOTE");
    bool flagged = columns && columns->contains("ZDELETEDFLAG");
    auto query = fmt::format("{}{}{}", legacy_select, flagged ? legacy_live_only : "", legacy_order);
    auto statement = core::Statement::prepare(db, query);
    if (!statement) return;
    std::size_t first = notes.size();
    append_rows(*statement, notes, legacy_note);
    // A legacy note's folder is its store (an account's mailbox, "Notes").
    auto stores = core::table_columns(db, "ZSTORE");
    if (columns && columns->contains("ZSTORE") && stores && stores->contains("ZNAME"))
        name_folders(notes, first, 0,
            named_folders(db, "SELECT n.Z_PK, s.ZNAME FROM ZNOTE n JOIN ZSTORE s ON s.Z_PK = n.ZSTORE"));
}

// Empty when the table is missing or the probe fails.
ColumnSet probe_columns(sqlite3* db)
{
    auto columns = core::table_columns(db, "ZICCLOUDSYNCINGOBJECT");
    return columns ? std::move(*columns) : ColumnSet();
}

// The Core Data entity number of notes, when the store names it.
std::optional<std::int64_t> note_entity(sqlite3* db)
{
    auto statement = core::Statement::prepare(db, "SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME = 'ICNote'");
    if (!statement) return std::nullopt;
    auto has_row = statement->step();
    if (!has_row || !*has_row) return std::nullopt;
    auto entity = core::integer_column(*statement, 0);
    if (!entity) return std::nullopt;
    return *entity;
}

void read_notestore_notes(sqlite3* db, std::int64_t id_offset, std::vector<BackupNote>& notes)
{
    auto columns = probe_columns(db);
    auto entity = columns.contains("Z_ENT") ? note_entity(db) : std::nullopt;
    auto statement = core::Statement::prepare(db, notestore_query(columns, entity.has_value()));
    if (!statement) return;
    if (entity && !statement->bind(1, *entity)) return;
    std::size_t first = notes.size();
    append_rows(
        *statement, notes, [&](const core::Statement& row) { return notestore_note(row, id_offset); });
    // A note's folder is the object its ZFOLDER names, titled in ZTITLE2
    // ("Notes", or the user's own) in the stores of iOS 9 on.
    if (columns.contains("ZFOLDER") && columns.contains("ZTITLE2"))
        name_folders(notes, first, id_offset,
            named_folders(db,
                "SELECT o.Z_PK, f.ZTITLE2 FROM ZICCLOUDSYNCINGOBJECT o JOIN ZICCLOUDSYNCINGOBJECT f ON "
                "f.Z_PK = o.ZFOLDER"));
}

std::vector<std::string> present(const ColumnSet& columns, std::span<const std::string_view> candidates)
{
    std::vector<std::string> names;
    for (auto name : candidates)
        if (columns.contains(name)) names.emplace_back(name);
    return names;
}

// "o.NAME" of the first column present that holds a value; "NULL" without one.
std::string first_value(const ColumnSet& columns, std::span<const std::string_view> candidates)
{
    auto names = present(columns, candidates);
    if (names.empty()) return "NULL";
    for (auto& name : names)
        name.insert(0, "o.");
    if (names.size() == 1) return names.front();
    return fmt::format("COALESCE({})", fmt::join(names, ", "));
}

} // namespace

Json to_json(const BackupNote& note)
{
    return Json { { "id", note.id }, { "title", note.title },
        { "snippet", core::optional_json(note.snippet) }, { "bodyHtml", core::optional_json(note.body_html) },
        { "folderName", note.folder_name }, { "accountName", core::optional_json(note.account_name) },
        { "creationDate", core::optional_json(note.creation_date) },
        { "modificationDate", core::optional_json(note.modification_date) },
        { "formattedDate", note.formatted_date } };
}

std::vector<std::string> note_title_filter(const ColumnSet& columns)
{
    std::vector<std::string> terms;
    for (const auto& name : present(columns, filter_candidates))
        terms.push_back("o." + name + " IS NOT NULL");
    return terms;
}

std::string notestore_query(const ColumnSet& columns, bool by_note_entity)
{
    auto titles = present(columns, title_candidates);
    std::string title = titles.empty()
        ? "'Başlıksız Not'"
        : fmt::format("COALESCE({}, 'Başlıksız Not')", fmt::join(titles, ", "));
    std::string snippet = columns.contains("ZSNIPPET") ? "o.ZSNIPPET" : "NULL";
    std::string creation = first_value(columns, creation_candidates);
    std::string modification = first_value(columns, modification_candidates);
    auto terms = note_title_filter(columns);
    std::string filter = terms.empty() ? "1=1" : fmt::format("{}", fmt::join(terms, " OR "));
    std::vector<std::string> conditions;
    if (by_note_entity)
        conditions.emplace_back("o.Z_ENT = ?1");
    else if (columns.contains("ZNOTEDATA"))
        conditions.emplace_back("o.ZNOTEDATA IS NOT NULL");
    // What the user deleted: rows marked for deletion, waiting for the sync,
    // and the notes of the "Recently Deleted" folder (folder type 1).
    if (columns.contains("ZMARKEDFORDELETION"))
        conditions.emplace_back("COALESCE(o.ZMARKEDFORDELETION, 0) != 1");
    if (columns.contains("ZFOLDER") && columns.contains("ZFOLDERTYPE"))
        conditions.emplace_back(
            "NOT EXISTS (SELECT 1 FROM ZICCLOUDSYNCINGOBJECT f WHERE f.Z_PK = o.ZFOLDER AND "
            "f.ZFOLDERTYPE = 1)");
    if (!conditions.empty()) filter = fmt::format("({}) AND {}", filter, fmt::join(conditions, " AND "));
    return fmt::format("SELECT o.Z_PK, {}, {}, {}, {} FROM ZICCLOUDSYNCINGOBJECT o WHERE {} ORDER BY {} DESC",
        title, snippet, creation, modification, filter, modification);
}

Result<std::vector<BackupNote>> read_backup_notes(const OpenedBackup& backup)
{
    auto legacy = backup::format::open_backup_sqlite(backup, legacy_domain, legacy_path);
    auto notestore = backup::format::open_backup_sqlite(backup, notestore_domain, notestore_path);
    for (const auto* store : { &legacy, &notestore })
        if (!*store && !store->error().is(ErrorCode::StoreMissing))
            return fail(backup::format::store_failure(store->error(), "notes"));
    return read_notes(legacy ? legacy->db() : nullptr, notestore ? notestore->db() : nullptr);
}

std::vector<BackupNote> read_notes(sqlite3* legacy, sqlite3* notestore)
{
    std::vector<BackupNote> notes;
    if (legacy) read_legacy_notes(legacy, notes);
    // Above every legacy id; a legacy id at the very top leaves no room.
    std::int64_t id_offset = notestore_id_offset;
    for (const auto& note : notes)
        if (note.id >= id_offset && __builtin_add_overflow(note.id, 1, &id_offset)) return notes;
    if (notestore) read_notestore_notes(notestore, id_offset, notes);
    return notes;
}

} // namespace quarnel::readers::notes
