/*
 * Turns calendar events into iCalendar text and puts that text in a file. Both dates of an event
 * first pass a filter on their year, then become ready-made DTSTART and DTEND properties in a
 * timed or an all-day form; an event that yields no start is left out before its block is opened.
 * Texts and addresses are escaped before they are joined to a property name, and folding comes
 * last, since it counts the octets really written. The export builds the whole text in memory
 * before it touches the destination.
 */
#include "readers/calendar/ics_export.h"

#include "backup/format/folder_classification.h"
#include "backup/layout/backup_layout.h"
#include "core/apple_time.h"
#include "core/log.h"
#include "core/plist.h"
#include "core/utf8.h"
#include "platform/files/paths.h"
#include "platform/sys_error.h"

#include <fmt/format.h>
#include <system_error>

namespace quarnel::readers::calendar {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_line_octets = 75;

constexpr std::int64_t day_ms = 86'400'000;

// Rounds down for a positive divisor, where C++ division rounds toward zero. Times before 1970
// need it: -1 ms over 86,400,000 gives 0 with remainder -1, so the result is -1, the last day of
// 1969, and not day 0.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor)
{
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// The UTC date of `unix_ms` within the four-digit years the formats allow.
std::optional<core::UtcDateTime> ics_date_of(std::optional<std::int64_t> unix_ms)
{
    if (!unix_ms) return std::nullopt;
    auto date = core::utc_date_time_of_unix_ms(*unix_ms);
    if (!date || date->year < 0 || date->year > 9999) return std::nullopt;
    return date;
}

std::string date_time_value(const core::UtcDateTime& d)
{
    return fmt::format(
        "{:04}{:02}{:02}T{:02}{:02}{:02}Z", d.year, d.month, d.day, d.hour, d.minute, d.second);
}

std::string date_value(const core::UtcDateTime& d)
{
    return fmt::format("{:04}{:02}{:02}", d.year, d.month, d.day);
}

// The stored value's date in the four-digit years, or none.
std::optional<std::int64_t> usable(std::optional<std::int64_t> unix_ms)
{
    // A date outside the range becomes none here, so the functions below may dereference
    // ics_date_of on a value that got through without testing it again.
    return ics_date_of(unix_ms) ? unix_ms : std::nullopt;
}

struct EventDates {
    std::string start; // a whole property: "DTSTART:…" or "DTSTART;VALUE=DATE:…"
    std::string end; // empty: no DTEND
};

std::optional<EventDates> timed_dates(std::optional<std::int64_t> start, std::optional<std::int64_t> end)
{
    if (!start) {
        if (!end) return std::nullopt;
        return EventDates { "DTSTART:" + date_time_value(*ics_date_of(end)), {} };
    }
    EventDates dates { "DTSTART:" + date_time_value(*ics_date_of(start)), {} };
    // Compared by the seconds written: DTEND must come after DTSTART; without
    // it the event ends where it starts.
    if (end && floor_div(*end, 1000) > floor_div(*start, 1000))
        dates.end = "DTEND:" + date_time_value(*ics_date_of(end));
    return dates;
}

// The days of a floating all-day event, counted from 1970. An end at
// midnight after the start closes the day before it (the exclusive form);
// any other end lies in the last day itself (the device's 23:59:59).
std::optional<EventDates> all_day_dates(std::optional<std::int64_t> start, std::optional<std::int64_t> end)
{
    std::optional<std::int64_t> last;
    if (end) {
        // With a start on day 10, an end at midnight of day 12 is exclusive and makes 11 the last
        // day; 23:59:59 of day 11 gives 11 too. When start and end are the same midnight the end
        // is not exclusive, or the last day would fall before the first.
        bool exclusive = floor_div(*end, day_ms) * day_ms == *end && (!start || *end > *start);
        last = floor_div(*end, day_ms) - (exclusive ? 1 : 0);
    }
    std::optional<std::int64_t> first = start ? std::optional(floor_div(*start, day_ms)) : last;
    if (!first) return std::nullopt;
    auto day = [](std::int64_t days) { return ics_date_of(days * day_ms); };
    auto first_date = day(*first);
    // A start has passed the year check, but a first day taken from the end may not: midnight of 1
    // January of year 0 steps back into year -1, and the event is left without a date.
    if (!first_date) return std::nullopt;
    EventDates dates { "DTSTART;VALUE=DATE:" + date_value(*first_date), {} };
    // An end before the start gives no DTEND, and neither does a last day of 31 December 9999,
    // whose next day has a five-digit year.
    if (last && *last >= *first)
        if (auto after = day(*last + 1)) dates.end = "DTEND;VALUE=DATE:" + date_value(*after);
    return dates;
}

std::optional<EventDates> event_dates(const CalendarEvent& event)
{
    // Each date is judged on its own: one out of range counts as absent, and the other can still
    // place the event.
    auto start = usable(event.start_date);
    auto end = usable(event.end_date);
    return event.all_day ? all_day_dates(start, end) : timed_dates(start, end);
}

bool is_identity_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_';
}

} // namespace

std::string ics_text_value(std::string_view text)
{
    std::string value;
    value.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\':
        case ';':
        case ',':
            value += '\\';
            value += c;
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += c;
            break;
        default:
            // The cast matters where char is signed: the bytes of a UTF-8 sequence would be
            // negative there, compare below 0x20 and be dropped.
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) value += c;
        }
    }
    return value;
}

std::string ics_uri_value(std::string_view address)
{
    // The percent sign is not in the list, so an address that already holds %20 keeps it and is
    // not encoded twice. A raw "é" becomes %C3%A9, one escape per byte.
    constexpr std::string_view not_in_uri = "\"<>\\^`{|}";
    std::string value;
    for (char c : address) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || not_in_uri.find(c) != std::string_view::npos)
            value += fmt::format("%{:02X}", byte);
        else
            value += c;
    }
    return value;
}

std::string ics_event_uid(std::int64_t id, std::string_view device)
{
    std::string kept;
    for (char c : device)
        if (is_identity_byte(c)) kept += c;
    return fmt::format("event-{}-{}@quarnel", id, kept);
}

std::string backup_device_identity(const backup::format::OpenedBackup& backup)
{
    // An Info.plist that cannot be read is no error here; like a missing or empty key, it leads on
    // to the next source.
    if (auto info = backup.info_plist())
        for (auto key : { "Unique Identifier", "Target Identifier" })
            if (const auto* text = core::dict_string(*info, key); text && !text->empty()) return *text;
    return backup.canonical_folder().filename().string();
}

std::string folded_ics_line(std::string_view line)
{
    std::string folded;
    std::size_t limit = max_line_octets;
    // 160 ASCII octets become pieces of 75, 74 and 11, the last two each behind a space.
    while (line.size() > limit) {
        std::size_t cut = limit;
        // line[cut] is the first octet of the next piece, so the cut moves back until that octet
        // starts a character. Stopping at 1 keeps the loop advancing even on malformed text made
        // of continuation bytes alone.
        while (cut > 1 && core::is_utf8_continuation(line[cut]))
            --cut;
        folded.append(line.substr(0, cut));
        folded += "\r\n ";
        line.remove_prefix(cut);
        limit = max_line_octets - 1; // the leading space counts
    }
    folded.append(line);
    folded += "\r\n";
    return folded;
}

IcsCalendar calendar_ics(
    const std::vector<CalendarEvent>& events, std::string_view device, std::int64_t stamp_unix_ms)
{
    IcsCalendar calendar;
    auto line = [&calendar](std::string_view content) { calendar.text += folded_ics_line(content); };
    line("BEGIN:VCALENDAR");
    line("VERSION:2.0");
    line("PRODID:-//Quarnel//TR");
    line("CALSCALE:GREGORIAN");
    auto stamp_date = ics_date_of(stamp_unix_ms);
    // RFC 5545 requires a DTSTAMP in each VEVENT, so a stamp whose year cannot be written falls
    // back to the start of 1970.
    auto stamp = stamp_date ? date_time_value(*stamp_date) : "19700101T000000Z";
    for (const auto& event : events) {
        auto dates = event_dates(event);
        if (!dates) continue;
        line("BEGIN:VEVENT");
        line("UID:" + ics_event_uid(event.id, device));
        line("DTSTAMP:" + stamp);
        line("SUMMARY:" + ics_text_value(event.summary));
        if (event.description) line("DESCRIPTION:" + ics_text_value(*event.description));
        if (event.location_title) line("LOCATION:" + ics_text_value(*event.location_title));
        if (event.url && !event.url->empty()) line("URL:" + ics_uri_value(*event.url));
        line(dates->start);
        if (!dates->end.empty()) line(dates->end);
        line("END:VEVENT");
        ++calendar.written;
    }
    line("END:VCALENDAR");
    return calendar;
}

Result<std::size_t> export_calendar_ics(
    const backup::format::OpenedBackup& backup, const fs::path& output_file, std::int64_t stamp_unix_ms)
{
    auto events = QZ_TRY(read_calendar_events(backup));
    auto calendar = calendar_ics(events, backup_device_identity(backup), stamp_unix_ms);
    // A bare file name has an empty parent, and then there is no folder to make.
    if (auto parent = output_file.parent_path(); !parent.empty()) {
        if (auto made = platform::make_folders(parent); !made)
            return platform::fail_os_as(
                ErrorCode::FileWriteFailed, made.error(), "Failed to create export directory: ");
    }
    auto written
        = platform::write_export_file_atomically(output_file, calendar.text, platform::default_file_mode());
    if (!written)
        return platform::fail_os_as(
            ErrorCode::FileWriteFailed, written.error(), "Failed to write calendar file: ");
    // The answer is the count alone: a name the destination refused, and the
    // one it took instead, are told in the log.
    if (*written != output_file)
        log::warn("quarnel_lib::calendar", "calendar export: {} refused by its file system, written as {}",
            core::path_to_utf8_lossy(output_file), core::path_to_utf8_lossy(*written));
    return calendar.written;
}

} // namespace quarnel::readers::calendar
