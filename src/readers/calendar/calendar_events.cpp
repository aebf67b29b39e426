/*
 * Reads a backup's calendar events through one query built for the columns the store turns out to
 * have. read_calendar_events opens the database, read_schema lists the columns of three tables,
 * events_sql_for puts NULL in place of what is absent, and calendar_event_from_row decodes each
 * row by position. The eleven selected expressions and the decoder's indexes 0 to 10 must
 * therefore change together.
 */
#include "readers/calendar/calendar_events.h"

#include "backup/format/backup_sqlite.h"
#include "core/apple_time.h"
#include "core/sqlite_columns.h"

#include <fmt/format.h>

namespace quarnel::readers::calendar {

namespace {

// The column names found per table; events_sql_for takes an empty set to mean that the table is
// absent.
struct CalendarSchema {
    core::ColumnSet items;
    core::ColumnSet calendars;
    core::ColumnSet locations;
};

Result<CalendarSchema> read_schema(sqlite3* db)
{
    return CalendarSchema {
        QZ_TRY(core::table_columns(db, "CalendarItem")),
        QZ_TRY(core::table_columns(db, "Calendar")),
        QZ_TRY(core::table_columns(db, "Location")),
    };
}

// The statement for the database at hand: with every column there, the
// statement of today's devices, "SELECT ci.ROWID, ci.summary, ... FROM
// CalendarItem ci LEFT JOIN Calendar c ... LEFT JOIN Location l ... WHERE
// ... ORDER BY ci.start_date DESC"; else the same columns with NULL for those
// an older store lacks (the Location table of iOS 6 and 7 has no address) and
// without the join of a table it lacks. Fails with what is missing when the
// events themselves cannot be read.
Result<std::string> events_sql_for(const CalendarSchema& schema)
{
    if (schema.items.empty()) return fail("no such table: CalendarItem");
    if (!schema.items.contains("summary")) return fail("no such column: CalendarItem.summary");
    // A join needs both the table and the event column that points to it: with a Location table
    // but no location_id, the join is dropped and both location values read as NULL.
    bool calendars = !schema.calendars.empty() && schema.items.contains("calendar_id");
    bool locations = !schema.locations.empty() && schema.items.contains("location_id");
    // Gives the qualified name or a literal NULL, so results keep their positions: without an
    // address column, index 9 is NULL and url stays at 10. The joined test matters because naming
    // an alias whose join was dropped would make the statement fail to prepare.
    auto column = [](bool joined, const core::ColumnSet& columns, std::string_view alias,
                      std::string_view name) {
        return joined && columns.contains(name) ? fmt::format("{}.{}", alias, name) : std::string("NULL");
    };
    auto item = [&](std::string_view name) { return column(true, schema.items, "ci", name); };
    // COALESCE turns a NULL or absent all_day into 0, since the decoder demands an integer there
    // and would otherwise reject the row.
    std::string select = fmt::format(
        "SELECT ci.ROWID, ci.summary, {}, {}, {}, COALESCE({}, 0), {}, {}, {}, {}, {} "
        "FROM CalendarItem ci",
        item("description"), item("start_date"), item("end_date"), item("all_day"),
        column(calendars, schema.calendars, "c", "title"), column(calendars, schema.calendars, "c", "color"),
        column(locations, schema.locations, "l", "title"),
        column(locations, schema.locations, "l", "address"), item("url"));
    // LEFT JOIN keeps events whose calendar row is gone; matching on ROWID, which is unique, never
    // doubles an event.
    if (calendars) select += " LEFT JOIN Calendar c ON c.ROWID = ci.calendar_id";
    if (locations) select += " LEFT JOIN Location l ON l.ROWID = ci.location_id";
    // The rule that a summary is never empty is kept here; the decoder has no such check of its
    // own.
    select += " WHERE ci.summary IS NOT NULL AND ci.summary != ''";
    // SQLite sorts NULL lowest, so descending order puts undated events last.
    if (schema.items.contains("start_date")) select += " ORDER BY ci.start_date DESC";
    return select;
}

} // namespace

Json to_json(const CalendarEvent& event)
{
    using core::optional_json;
    return Json {
        { "id", event.id },
        { "summary", event.summary },
        { "description", optional_json(event.description) },
        { "startDate", optional_json(event.start_date) },
        { "endDate", optional_json(event.end_date) },
        { "formattedStart", event.formatted_start },
        { "formattedEnd", event.formatted_end },
        { "allDay", event.all_day },
        { "calendarTitle", optional_json(event.calendar_title) },
        { "calendarColor", optional_json(event.calendar_color) },
        { "locationTitle", optional_json(event.location_title) },
        { "locationAddress", optional_json(event.location_address) },
        { "url", optional_json(event.url) },
    };
}

Result<CalendarEvent> calendar_event_from_row(const core::Statement& row)
{
    CalendarEvent event;
    event.id = QZ_TRY(core::integer_column(row, 0));
    event.summary = QZ_TRY(core::text_column(row, 1));
    event.description = QZ_TRY(core::optional_text_column(row, 2));
    auto start = QZ_TRY(core::optional_number_column(row, 3));
    auto end = QZ_TRY(core::optional_number_column(row, 4));
    // A stored 2 reads as false, while a value that is not an integer fails the whole row.
    event.all_day = QZ_TRY(core::integer_column(row, 5)) == 1;
    event.calendar_title = QZ_TRY(core::optional_text_column(row, 6));
    event.calendar_color = QZ_TRY(core::optional_text_column(row, 7));
    event.location_title = QZ_TRY(core::optional_text_column(row, 8));
    event.location_address = QZ_TRY(core::optional_text_column(row, 9));
    event.url = QZ_TRY(core::optional_text_column(row, 10));
    // Numbers and texts both come from the raw stored values, so start and end must not be
    // converted before formatting.
    event.start_date = core::apple_seconds_to_unix_ms(start);
    event.end_date = core::apple_seconds_to_unix_ms(end);
    event.formatted_start = core::format_apple_time_utc(start);
    event.formatted_end = core::format_apple_time_utc(end);
    return event;
}

Result<std::vector<CalendarEvent>> read_calendar_events(const backup::format::OpenedBackup& backup)
{
    // The statement below runs on this handle's connection, so the handle is declared first and
    // destroyed last.
    auto handle
        = backup::format::open_backup_sqlite(backup, "HomeDomain", "Library/Calendar/Calendar.sqlitedb");
    if (!handle)
        return fail(
            backup::format::store_failure(handle.error().prefixed(calendar_open_failure), "calendar"));
    // Shared by the three steps before stepping, so each reports the same code and store with its
    // own cause appended.
    auto not_prepared = [](const CommandError& error) {
        return fail_as(ErrorCode::StoreUnreadable, "Takvim sorgusu hazırlanamadı: " + error.text(),
            { { "store", "calendar" } });
    };
    auto schema = read_schema(handle->db());
    if (!schema) return not_prepared(schema.error());
    auto sql = events_sql_for(*schema);
    if (!sql) return not_prepared(sql.error());
    auto statement = core::Statement::prepare(handle->db(), *sql);
    if (!statement) return not_prepared(statement.error());

    std::vector<CalendarEvent> events;
    for (bool first = true;; first = false) {
        auto has_row = statement->step();
        if (!has_row) {
            // Only a failure before any row fails the call; one on the fourth step still returns
            // what the first three gave.
            if (first)
                return fail_as(ErrorCode::StoreUnreadable,
                    "Takvim kayıtları okunamadı: " + has_row.error().text(), { { "store", "calendar" } });
            break;
        }
        if (!*has_row) break;
        // A row that does not decode is skipped, its error dropped, and reading goes on.
        if (auto event = calendar_event_from_row(*statement)) events.push_back(std::move(*event));
    }
    return events;
}

} // namespace quarnel::readers::calendar
