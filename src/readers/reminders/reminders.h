// The reminders of every reminders store of a backup, store after store, as
// the reminders view receives them. The stores are Core Data databases; their
// columns are probed before each query is built, so that the schemas of
// different system versions read alike. Each call opens its own handles and
// keeps no state. Blocks on the file system; any thread but the main one.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/json.h"
#include "core/result.h"
#include "core/sqlite.h"
#include "core/sqlite_columns.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::reminders {

struct BackupReminder {
    std::int64_t id = 0; // Z_PK in its store; ids of two stores may coincide
    std::string title; // never empty
    std::optional<std::string> notes;
    bool is_completed = false; // the completion value is exactly the integer 1
    std::string list_name; // the list's name, else default_list_name
    std::optional<std::int64_t> due_date; // Unix milliseconds
    std::string formatted_due_date; // core::format_apple_time_utc; "" without a date
    std::int64_t priority = 0;
};

// Keys id, title, notes, isCompleted, listName, dueDate, formattedDueDate,
// priority.
Json to_json(const BackupReminder& reminder);

// The name of a reminder whose list is unknown.
inline constexpr std::string_view default_list_name = "Anımsatıcılar";
std::string default_reminder_list_name(const std::optional<std::string>& name);

// The columns of a store's table; none when it cannot be read or does not
// exist.
core::ColumnSet reminders_table_columns(sqlite3* store, std::string_view table);

// List key (Z_PK) to list name, per store.
using ReminderLists = std::map<std::int64_t, std::string>;

// One row of a store's query (id, title, notes, completion, due date,
// priority, list key), read strictly: id, completion and priority stored as
// integers, the title as text, the notes as NULL or text, the due date as
// NULL, integer or real, the list key as NULL or integer.
Result<BackupReminder> reminder_from_row(const core::Statement& row, const ReminderLists& lists);

// A reminders store as the index names it.
struct ReminderStore {
    std::string domain;
    std::string relative_path;
};

// The stores of the backup: every ".sqlite" file (any case) of a domain that
// contains "reminders" (the app group from iOS 17 on, among others), and
// those of "HomeDomain" under "Library/Reminders/Container_v1/Stores/" (iOS
// 13 to 16), by domain and path. Unreadable rows are skipped; a failure while
// stepping ends the list. Fails with SQLite's text alone.
Result<std::vector<ReminderStore>> find_reminder_stores(const backup::format::OpenedBackup& backup);

// The reminders of one open store with a non-empty title: from iOS 16 the
// rows of ZREMCDREMINDER; before, the rows of ZREMCDOBJECT of the reminder
// entity that Z_PRIMARYKEY names (every row with a title when it names
// none). Rows marked for deletion are left out. A store without such a table
// (or without Z_PK and ZTITLE in it), or whose query fails, gives none.
std::vector<BackupReminder> read_store_reminders(sqlite3* store);

// Whether the folder has a "Manifest.db" entry at all: a folder without one
// has no reminders, and is not opened.
bool has_backup_index(const std::filesystem::path& backup_folder);

// Every store's reminders, store after store; each store opened through the
// shared opener, so that rows that live only in its "-wal" companion are
// read. Fails with the texts of find_reminder_stores; a store that cannot be
// opened or read is skipped.
Result<std::vector<BackupReminder>> read_backup_reminders(const backup::format::OpenedBackup& backup);

} // namespace quarnel::readers::reminders
