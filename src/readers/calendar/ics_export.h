// The calendar's events as an iCalendar file (RFC 5545): one VEVENT per
// event that has a date, in the order read_calendar_events gives them. Texts
// from the backup are escaped, and long lines folded, so that whatever a
// title holds (line breaks, ";", ",") stays inside its own property of its
// own event.
//
// Timed events are written in UTC. All-day events are DATE values: the device
// keeps them floating, as midnight UTC of the day shown, so the day is the
// UTC date of the stored value whatever zone the reader is in. Each UID joins
// the device's identity to the event's row, so that the calendars of two
// devices imported side by side never merge unrelated events.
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

// A URI value: the address with every byte that a URI may not hold as it is
// (controls, blanks, non-ASCII, and "\"<>\\^`{|}") percent-encoded, so that
// nothing of it can end its line or read as another property.
std::string ics_uri_value(std::string_view address);

// One content line folded at 75 octets (a continuation line starts with a
// space), never inside a UTF-8 sequence, each piece ending in CR LF.
std::string folded_ics_line(std::string_view line);

// "event-{id}-{device}@quarnel"; `device` keeps only letters, digits, "-",
// "." and "_".
std::string ics_event_uid(std::int64_t id, std::string_view device);

// Whom a backup belongs to: Info.plist's "Unique Identifier", else its
// "Target Identifier", else the backup folder's own name (which the backup
// engine names after the device).
std::string backup_device_identity(const backup::format::OpenedBackup& backup);

struct IcsCalendar {
    std::string text;
    std::size_t written = 0; // VEVENT blocks; events without any date are left out
};

// The whole file: the calendar's header lines (VERSION, PRODID, CALSCALE),
// and per event UID, DTSTAMP (`stamp_unix_ms`), SUMMARY, DESCRIPTION when
// there is one (also empty), LOCATION when the location has a title, URL
// when the event has one, DTSTART and DTEND:
//  - timed: UTC date-times; an event without a start starts at its end;
//  - all-day: DATE values, DTEND the day after the last day (an end at
//    exactly midnight after the start is the exclusive end of the day
//    before); an event without a start lasts the day of its end;
//  - DTEND only when it comes after DTSTART;
//  - a date counts only in the years 0 to 9999; an event with neither date
//    is not written.
// Every line ends in CR LF.
IcsCalendar calendar_ics(
    const std::vector<CalendarEvent>& events, std::string_view device, std::int64_t stamp_unix_ms);

// Reads the backup's events and writes them to `output_file` (missing
// folders made, the file written under a temporary name beside it and
// renamed over it); gives the number of events written. Fails with the
// texts of read_calendar_events, "Failed to create export directory: {}"
// or "Failed to write calendar file: {}" (the OS text; both FILE_WRITE_FAILED
// beside the text); a failed write
// leaves the target as it was.
Result<std::size_t> export_calendar_ics(const backup::format::OpenedBackup& backup,
    const std::filesystem::path& output_file, std::int64_t stamp_unix_ms);

} // namespace quarnel::readers::calendar
