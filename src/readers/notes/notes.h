// The notes of a backup, from its two stores, each optional:
//  - the legacy notes database, "Library/Notes/notes.sqlite" of HomeDomain,
//    whose note bodies are HTML (shown cleaned by sanitise_note_html);
//  - the NoteStore, "NoteStore.sqlite" of the notes app group, whose columns
//    differ between system versions and are probed before the query is built;
//    only titles, snippets and dates are read from it, never the bodies.
// Legacy notes come first (newest modification first), then the NoteStore's.
// Notes the user deleted are not listed: a legacy note flagged ZDELETEDFLAG,
// a NoteStore row marked for deletion (ZMARKEDFORDELETION) or in the
// "Recently Deleted" folder (ZFOLDERTYPE 1), where the schema has the column.
// A store that is missing, locked, or cannot be opened or queried adds
// nothing; a row with values of unexpected types is left out; a failure while
// stepping keeps the rows read so far.
//
// The NoteStore keeps folders, accounts and attachments in the same table as
// notes. Where the schema tells which rows are notes (the note entity in
// Z_PRIMARYKEY, or the link to the note's data) only those are listed. The
// note dates of iOS 15 and later lie in numbered columns (ZCREATIONDATE3 or
// ZCREATIONDATE1, ZMODIFICATIONDATE1), so each date is the first of its
// columns that the table has and that holds a value.
//
// Blocks on the file system (and on decryption for an unlocked encrypted
// backup); a command worker, never the main thread. Nothing is kept between
// calls.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/json.h"
#include "core/sqlite_columns.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::readers::notes {

struct BackupNote {
    // Z_PK of a legacy note; the NoteStore's Z_PK plus an offset of 100,000,
    // or of one more than the largest legacy id when that is larger, so that
    // no two notes of one list share an id.
    std::int64_t id = 0;
    std::string title; // "Başlıksız Not" without one
    std::optional<std::string> snippet;
    std::optional<std::string> body_html; // legacy notes only, cleaned
    // The folder the store names (the legacy note's store, the NoteStore
    // note's folder object); without one "Notlar" or "iCloud Notları".
    std::string folder_name;
    std::optional<std::string> account_name; // "iCloud" for the NoteStore
    std::optional<std::int64_t> creation_date; // Unix milliseconds
    std::optional<std::int64_t> modification_date;
    // "%Y-%m-%d %H:%M" UTC of the modification date when the note has one (""
    // when it is out of range), else of the creation date.
    std::string formatted_date;
};

// Keys id, title, snippet, bodyHtml, folderName, accountName, creationDate,
// modificationDate, formattedDate.
Json to_json(const BackupNote& note);

inline constexpr std::string_view untitled_note = "Başlıksız Not";

// Either store (the legacy notes, the note store) may be absent; one that is
// there and cannot be opened fails the answer with its reason
// (StoreUnreadable, store "notes"), never an empty or shorter list.
Result<std::vector<BackupNote>> read_backup_notes(const backup::format::OpenedBackup& backup);
// The same from the stores the caller opened: the legacy notes database and
// the NoteStore, either null when missing.
std::vector<BackupNote> read_notes(sqlite3* legacy, sqlite3* notestore);

// Column names of ZICCLOUDSYNCINGOBJECT as PRAGMA table_info gives them.
using core::ColumnSet;

// "o." + name + " IS NOT NULL" for each of ZTITLE, ZTITLE1, ZTITLE2,
// ZUSERTITLE, ZFALLBACKTITLE, ZSNIPPET that the table has, in that order.
std::vector<std::string> note_title_filter(const ColumnSet& columns);

// The NoteStore's query for the columns at hand: Z_PK, the title, the
// snippet, the creation and the modification date, newest modification
// first, live notes only. With a note entity it binds that entity as ?1.
std::string notestore_query(const ColumnSet& columns, bool by_note_entity);

} // namespace quarnel::readers::notes
