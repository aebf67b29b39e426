// The calendar's events as an iCalendar file (RFC 5545): one VEVENT per
// event, in the order read_calendar_events gives them. Texts from the backup
// are escaped, and long lines folded, so that whatever a title holds (line
// breaks, ";", ",") stays inside its own property of its own event.
#pragma once

#include "core/result.h"
#include "readers/calendar/calendar_events.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::calendar {

// A TEXT value: "\" "," ";" escaped with a backslash, a line feed written as
// "\n", carriage returns and the other control characters but tab dropped.
std::string ics_text_value(std::string_view text);

// One content line folded at 75 octets (a continuation line starts with a
// space), never inside a UTF-8 sequence, each piece ending in CR LF.
std::string folded_ics_line(std::string_view line);

// The whole file: the calendar's header lines (VERSION, PRODID, CALSCALE),
// and per event UID "event-{id}@quarnel", DTSTAMP (`stamp_unix_ms`),
// SUMMARY, DESCRIPTION when there is one (also empty), LOCATION when the
// location has a title, DTSTART and DTEND in UTC when the date exists and
// lies in the years 0 to 9999. Every line ends in CR LF.
std::string calendar_ics_text(const std::vector<CalendarEvent>& events, std::int64_t stamp_unix_ms);

// Reads the backup's events and writes them to `output_file` (missing
// folders made, the file written under a temporary name beside it and
// renamed over it); gives the number of events written. Fails with the
// texts of read_calendar_events, "Failed to create export directory: {}"
// or "Failed to write calendar file: {}" (the OS text); a failed write
// leaves the target as it was.
Result<std::size_t> export_calendar_ics(const backup::format::OpenedBackup& backup,
    const std::filesystem::path& output_file, std::int64_t stamp_unix_ms);

} // namespace quarnel::readers::calendar
