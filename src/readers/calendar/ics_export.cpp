#include "readers/calendar/ics_export.h"

#include "core/apple_time.h"
#include "platform/fs.h"

#include <fmt/format.h>
#include <system_error>

namespace quarnel::readers::calendar {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_line_octets = 75;

bool is_utf8_continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// "%Y%m%dT%H%M%SZ"; none outside the four-digit years the format allows.
std::optional<std::string> ics_utc_date_time(std::optional<std::int64_t> unix_ms)
{
    if (!unix_ms) return std::nullopt;
    auto date = core::utc_date_time_of_unix_ms(*unix_ms);
    if (!date || date->year < 0 || date->year > 9999) return std::nullopt;
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", date->year, date->month, date->day, date->hour,
        date->minute, date->second);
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
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) value += c;
        }
    }
    return value;
}

std::string folded_ics_line(std::string_view line)
{
    std::string folded;
    std::size_t limit = max_line_octets;
    while (line.size() > limit) {
        std::size_t cut = limit;
        while (cut > 1 && is_utf8_continuation(line[cut]))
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

std::string calendar_ics_text(const std::vector<CalendarEvent>& events, std::int64_t stamp_unix_ms)
{
    std::string text;
    auto line = [&text](std::string_view content) { text += folded_ics_line(content); };
    line("BEGIN:VCALENDAR");
    line("VERSION:2.0");
    line("PRODID:-//Quarnel//TR");
    line("CALSCALE:GREGORIAN");
    auto stamp = ics_utc_date_time(stamp_unix_ms).value_or("19700101T000000Z");
    for (const auto& event : events) {
        line("BEGIN:VEVENT");
        line(fmt::format("UID:event-{}@quarnel", event.id));
        line("DTSTAMP:" + stamp);
        line("SUMMARY:" + ics_text_value(event.summary));
        if (event.description) line("DESCRIPTION:" + ics_text_value(*event.description));
        if (event.location_title) line("LOCATION:" + ics_text_value(*event.location_title));
        if (auto start = ics_utc_date_time(event.start_date)) line("DTSTART:" + *start);
        if (auto end = ics_utc_date_time(event.end_date)) line("DTEND:" + *end);
        line("END:VEVENT");
    }
    line("END:VCALENDAR");
    return text;
}

Result<std::size_t> export_calendar_ics(
    const backup::format::OpenedBackup& backup, const fs::path& output_file, std::int64_t stamp_unix_ms)
{
    auto events = QZ_TRY(read_calendar_events(backup));
    auto text = calendar_ics_text(events, stamp_unix_ms);
    if (auto parent = output_file.parent_path(); !parent.empty()) {
        std::error_code error;
        fs::create_directories(parent, error);
        if (error)
            return fail("Failed to create export directory: "
                + platform::FsError { "mkdir", parent, error.value() }.os_text());
    }
    auto written = platform::write_file_atomically(output_file, text, platform::default_file_mode());
    if (!written) return fail("Failed to write calendar file: " + written.error().os_text());
    return events.size();
}

} // namespace quarnel::readers::calendar
