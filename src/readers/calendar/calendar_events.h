// The events of a backup's calendar database ("Library/Calendar/
// Calendar.sqlitedb" in "HomeDomain"), latest start first, as the calendar
// view and the ICS export receive them. Each call opens its own handle
// (through the shared opener: unlocked encrypted backups, "-wal" companions)
// and keeps no state. Blocks on the file system; any thread but the main one.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/json.h"
#include "core/result.h"
#include "core/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::calendar {

struct CalendarEvent {
    std::int64_t id = 0; // CalendarItem.ROWID
    std::string summary; // never empty
    std::optional<std::string> description;
    std::optional<std::int64_t> start_date; // Unix milliseconds
    std::optional<std::int64_t> end_date;
    std::string formatted_start; // core::format_apple_time_utc; "" without a date
    std::string formatted_end;
    bool all_day = false; // all_day is exactly the integer 1
    std::optional<std::string> calendar_title;
    std::optional<std::string> calendar_color; // as stored
    std::optional<std::string> location_title;
    std::optional<std::string> location_address;
    std::optional<std::string> url;
};

// Keys id, summary, description, startDate, endDate, formattedStart,
// formattedEnd, allDay, calendarTitle, calendarColor, locationTitle,
// locationAddress, url.
Json to_json(const CalendarEvent& event);

// One row of the events query, read strictly: the id and the all-day value
// stored as integers, the summary as text, the dates as NULL, integer or
// real, the rest as NULL or text. Fails with the column's mismatch.
Result<CalendarEvent> calendar_event_from_row(const core::Statement& row);

// The events with a non-empty summary, by start date descending (events
// without one last), read from the columns the store has: a column an older
// iOS version did not write (the location's address on iOS 6 and 7) reads as
// NULL. "Takvim sorgusu hazırlanamadı: no such table: CalendarItem" or "...:
// no such column: CalendarItem.summary" when the events cannot be read at
// all. A row of other types is left out silently; a failure
// while stepping ends the list with the events read so far. Fails with
// "Takvim veritabanı açılamadı: {}" (the opener's text), "Takvim sorgusu hazırlanamadı: {}" or "Takvim
// kayıtları okunamadı: {}" (SQLite's text at the first step), each
// STORE_UNREADABLE with the store "calendar". The command puts calendar_open_failure in front
// of a backup that does not open, too.
Result<std::vector<CalendarEvent>> read_calendar_events(const backup::format::OpenedBackup& backup);

inline constexpr std::string_view calendar_open_failure = "Takvim veritabanı açılamadı: ";

} // namespace quarnel::readers::calendar
