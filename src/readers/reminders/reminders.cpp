/*
 * Collects the reminders of a backup by way of its file index. read_backup_reminders takes the
 * stores from find_reminder_stores, opens them in turn and hands each open one to
 * read_store_reminders, which builds a query fitted to that store's columns, loads its list names
 * and turns rows into records through reminder_from_row. The SELECT list in reminders_sql and the
 * column numbers in reminder_from_row form one contract and must change together. Only a failure
 * to prepare the index query reaches the caller; later failures just shorten the result.
 */
#include "readers/reminders/reminders.h"

#include "backup/format/backup_sqlite.h"
#include "backup/layout/backup_layout.h"
#include "core/apple_time.h"
#include "platform/files/paths.h"

#include <fmt/format.h>
#include <system_error>

namespace quarnel::readers::reminders {

namespace fs = std::filesystem;
using backup::format::OpenedBackup;

namespace {

// LIKE treats "_" as any single character, so it is escaped to match only itself in
// "Container_v1". "%" also crosses slashes, so stores in deeper folders match. Both patterns end
// in ".sqlite", which keeps "-wal" and "-shm" companions out.
constexpr const char* stores_sql
    = "SELECT domain, relativePath FROM Files WHERE (domain LIKE '%reminders%' AND relativePath LIKE "
      "'%.sqlite') "
      "OR (domain = 'HomeDomain' AND relativePath LIKE 'Library/Reminders/Container\\_v1/Stores/%.sqlite' "
      "ESCAPE '\\') ORDER BY domain, relativePath";

ReminderLists read_lists(sqlite3* store)
{
    ReminderLists lists;
    auto columns = reminders_table_columns(store, "ZREMCDBASELIST");
    // List names are optional: with an empty map the reminders are still read and take the default
    // list name.
    if (!columns.contains("Z_PK") || !columns.contains("ZNAME")) return lists;
    auto statement
        = core::Statement::prepare(store, "SELECT Z_PK, ZNAME FROM ZREMCDBASELIST WHERE ZNAME IS NOT NULL");
    if (!statement) return lists;
    while (true) {
        auto has_row = statement->step();
        // A failed step ends the loop like the last row does, and the names read so far are kept.
        if (!has_row || !*has_row) break;
        auto key = core::integer_column(*statement, 0);
        auto name = core::text_column(*statement, 1);
        if (key && name) lists.insert_or_assign(*key, std::move(*name));
    }
    return lists;
}

// The reminder entity's number in Z_PRIMARYKEY, when the store names one.
std::optional<std::int64_t> reminder_entity(sqlite3* store)
{
    // Core Data assigns entity numbers per model, so the number is looked up by name instead of
    // being fixed here.
    auto statement
        = core::Statement::prepare(store, "SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME = 'REMCDReminder'");
    if (!statement) return std::nullopt;
    auto has_row = statement->step();
    if (!has_row || !*has_row) return std::nullopt;
    auto entity = core::integer_column(*statement, 0);
    return entity ? std::optional(*entity) : std::nullopt;
}

// The store's query, or none when it holds no reminders table.
std::optional<std::string> reminders_sql(sqlite3* store)
{
    std::string table = "ZREMCDREMINDER";
    auto columns = reminders_table_columns(store, table);
    std::optional<std::int64_t> entity;
    // The dedicated table wins only if it has both key and title; otherwise the shared object
    // table is tried under the same condition.
    if (!columns.contains("Z_PK") || !columns.contains("ZTITLE")) {
        table = "ZREMCDOBJECT";
        columns = reminders_table_columns(store, table);
        if (!columns.contains("Z_PK") || !columns.contains("ZTITLE")) return std::nullopt;
        // The object table mixes rows of several entities, hence the filter. Without a number, the
        // title condition alone selects the rows.
        if (columns.contains("Z_ENT")) entity = reminder_entity(store);
    }
    // Captures by reference, so it answers for whichever table was chosen above.
    auto has = [&columns](const char* column) { return columns.contains(column); };
    std::string notes = has("ZNOTES") ? "m.ZNOTES" : "NULL";
    // ZCOMPLETED wins when both columns exist. COALESCE matters because reminder_from_row refuses
    // a row whose completion is not an integer, NULL included.
    std::string completion = has("ZCOMPLETED") ? "COALESCE(m.ZCOMPLETED, 0)"
        : has("ZSTATUS")                       ? "COALESCE(m.ZSTATUS, 0)"
                                               : "0";
    // The choice is made per table, not per row: where ZDUEDATE exists but is NULL, ZENDDATE is
    // not consulted.
    std::string due = has("ZDUEDATE") ? "m.ZDUEDATE" : has("ZENDDATE") ? "m.ZENDDATE" : "NULL";
    std::string priority = has("ZPRIORITY") ? "COALESCE(m.ZPRIORITY, 0)" : "0";
    std::string list = has("ZLIST") ? "m.ZLIST" : "NULL";
    // Columns 0 to 6 are key, title, notes, completion, due date, priority and list key. A missing
    // column is replaced by a constant rather than omitted, so the positions never shift.
    auto sql = fmt::format("SELECT m.Z_PK, COALESCE(m.ZTITLE, ''), {}, {}, {}, {}, {} FROM {} m "
                           "WHERE m.ZTITLE IS NOT NULL AND m.ZTITLE != ''",
        notes, completion, due, priority, list, table);
    if (entity) sql += fmt::format(" AND m.Z_ENT = {}", *entity);
    // A NULL mark counts as not deleted; a bare "= 0" would drop such rows.
    if (has("ZMARKEDFORDELETION")) sql += " AND COALESCE(m.ZMARKEDFORDELETION, 0) = 0";
    return sql;
}

} // namespace

Json to_json(const BackupReminder& reminder)
{
    return Json {
        { "id", reminder.id },
        { "title", reminder.title },
        { "notes", core::optional_json(reminder.notes) },
        { "isCompleted", reminder.is_completed },
        { "listName", reminder.list_name },
        { "dueDate", core::optional_json(reminder.due_date) },
        { "formattedDueDate", reminder.formatted_due_date },
        { "priority", reminder.priority },
    };
}

std::string default_reminder_list_name(const std::optional<std::string>& name)
{
    // Only an absent name gets the default; a list stored with an empty name keeps it.
    return name ? *name : std::string(default_list_name);
}

core::ColumnSet reminders_table_columns(sqlite3* store, std::string_view table)
{
    return core::table_columns(store, table).value_or(core::ColumnSet {});
}

// The first column of an unexpected type fails the whole row, so no half-filled record is
// returned.
Result<BackupReminder> reminder_from_row(const core::Statement& row, const ReminderLists& lists)
{
    BackupReminder reminder;
    reminder.id = QZ_TRY(core::integer_column(row, 0));
    reminder.title = QZ_TRY(core::text_column(row, 1));
    reminder.notes = QZ_TRY(core::optional_text_column(row, 2));
    // Any integer but 1 means open: a ZSTATUS of 2 gives false.
    reminder.is_completed = QZ_TRY(core::integer_column(row, 3)) == 1;
    auto due = QZ_TRY(core::optional_number_column(row, 4));
    reminder.priority = QZ_TRY(core::integer_column(row, 5));
    auto list_key = QZ_TRY(core::optional_integer_column(row, 6));
    // Both forms of the date come from the same stored value. Apple time counts seconds from
    // 2001-01-01 UTC, which is 978307200 seconds after the Unix epoch.
    reminder.due_date = core::apple_seconds_to_unix_ms(due);
    reminder.formatted_due_date = core::format_apple_time_utc(due);
    std::optional<std::string> list_name;
    // A key that the map lacks is treated like no key. With lists holding only 3, a reminder with
    // key 7 gets the default name.
    if (list_key)
        if (auto found = lists.find(*list_key); found != lists.end()) list_name = found->second;
    reminder.list_name = default_reminder_list_name(list_name);
    return reminder;
}

Result<std::vector<ReminderStore>> find_reminder_stores(const OpenedBackup& backup)
{
    auto statement = QZ_TRY(core::Statement::prepare(backup.index(), stores_sql));
    std::vector<ReminderStore> stores;
    while (true) {
        auto has_row = statement.step();
        if (!has_row || !*has_row) break;
        auto domain = core::text_column(statement, 0);
        auto path = core::text_column(statement, 1);
        if (domain && path) stores.push_back({ std::move(*domain), std::move(*path) });
    }
    return stores;
}

std::vector<BackupReminder> read_store_reminders(sqlite3* store)
{
    std::vector<BackupReminder> reminders;
    auto sql = reminders_sql(store);
    if (!sql) return reminders;
    auto statement = core::Statement::prepare(store, *sql);
    if (!statement) return reminders;
    // Loaded anew for each store, since list keys are row keys of that store and mean nothing in
    // another.
    auto lists = read_lists(store);
    while (true) {
        auto has_row = statement->step();
        if (!has_row || !*has_row) break;
        // A refused row is dropped without a message, and reading goes on with the next.
        if (auto reminder = reminder_from_row(*statement, lists)) reminders.push_back(std::move(*reminder));
    }
    return reminders;
}

bool has_backup_index(const fs::path& backup_folder)
{
    return platform::link_status(backup_folder / backup::layout::index_file).has_value();
}

Result<std::vector<BackupReminder>> read_backup_reminders(const OpenedBackup& backup)
{
    std::vector<BackupReminder> reminders;
    for (const auto& store : QZ_TRY(find_reminder_stores(backup))) {
        auto handle = backup::format::open_backup_sqlite(backup, store.domain, store.relative_path);
        if (!handle) continue;
        // The records own their strings, so they stay valid after the handle closes at the end of
        // this pass.
        auto found = read_store_reminders(handle->db());
        reminders.insert(
            reminders.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return reminders;
}

} // namespace quarnel::readers::reminders
