#include "readers/calendar/calendar_events.h"

#include "backup/format/backup_sqlite.h"
#include "core/apple_time.h"
#include "core/sqlite_columns.h"

namespace quarnel::readers::calendar {

namespace {

constexpr const char* events_sql
    = "SELECT ci.ROWID, ci.summary, ci.description, ci.start_date, ci.end_date, COALESCE(ci.all_day, 0), "
      "c.title, c.color, l.title, l.address, ci.url FROM CalendarItem ci "
      "LEFT JOIN Calendar c ON c.ROWID = ci.calendar_id LEFT JOIN Location l ON l.ROWID = ci.location_id "
      "WHERE ci.summary IS NOT NULL AND ci.summary != '' ORDER BY ci.start_date DESC";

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
    event.all_day = QZ_TRY(core::integer_column(row, 5)) == 1;
    event.calendar_title = QZ_TRY(core::optional_text_column(row, 6));
    event.calendar_color = QZ_TRY(core::optional_text_column(row, 7));
    event.location_title = QZ_TRY(core::optional_text_column(row, 8));
    event.location_address = QZ_TRY(core::optional_text_column(row, 9));
    event.url = QZ_TRY(core::optional_text_column(row, 10));
    event.start_date = core::apple_seconds_to_unix_ms(start);
    event.end_date = core::apple_seconds_to_unix_ms(end);
    event.formatted_start = core::format_apple_time_utc(start);
    event.formatted_end = core::format_apple_time_utc(end);
    return event;
}

Result<std::vector<CalendarEvent>> read_calendar_events(const backup::format::OpenedBackup& backup)
{
    auto handle
        = backup::format::open_backup_sqlite(backup, "HomeDomain", "Library/Calendar/Calendar.sqlitedb");
    if (!handle)
        return fail(
            backup::format::store_failure(handle.error().prefixed(calendar_open_failure), "calendar"));
    auto statement = core::Statement::prepare(handle->db(), events_sql);
    if (!statement) return fail("Takvim sorgusu hazırlanamadı: " + statement.error().text());

    std::vector<CalendarEvent> events;
    for (bool first = true;; first = false) {
        auto has_row = statement->step();
        if (!has_row) {
            if (first) return fail("Takvim kayıtları okunamadı: " + has_row.error().text());
            break;
        }
        if (!*has_row) break;
        if (auto event = calendar_event_from_row(*statement)) events.push_back(std::move(*event));
    }
    return events;
}

} // namespace quarnel::readers::calendar
