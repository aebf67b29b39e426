// The ICS export: RFC 5545 text values and folding, the file's exact lines,
// a read-back by a standard parser (Python's icalendar), and the file
// written whole or not at all.
#include "calendar_backups.h"
#include "readers/calendar/ics_export.h"
#include "temp_home.h"
#include "test_registries.h"
#include "tree_listing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quarnel;
namespace qt = quarnel::testing;
using namespace quarnel::readers::calendar;
using quarnel::calendar_test::opened_calendar_backup;
namespace fs = std::filesystem;

namespace {

// Milliseconds since 1970, the unit of the event dates too. Passing it in as the export time keeps
// DTSTAMP constant, so the tests can compare exact text instead of patterns.
constexpr std::int64_t stamp = 1765870000000; // 2025-12-16T07:26:40Z

// Splits at CR LF and leaves folded lines apart, so each entry is one line as stored and its size
// is its length in octets. A CR or LF standing alone stays inside its line. Text after the last CR
// LF comes back with a marker appended, so an unterminated line can be told from a finished one.
std::vector<std::string> physical_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        // Steps over both octets of the break. When the text ends in CR LF, `at` now equals the
        // size and the loop stops without adding an empty last line.
        at = end + 2;
    }
    return lines;
}

TEST(IcsExport, EscapesTextValues)
{
    struct Case {
        std::string text;
        std::string value;
    };
    // CR LF and a lone LF both become a backslash and "n", while a lone CR vanishes: "x\ny\rz"
    // turns into x, backslash, n, yz. A backslash already in the text is doubled, which keeps a
    // typed "\n" distinct from an escaped line break. Tab is the control character that survives;
    // 0x01, 0x7F and 0x1B are dropped.
    const Case cases[] = {
        { "a\r\nb", "a\\nb" },
        { "x\ny\rz", "x\\nyz" },
        { "a;b,c\\d", "a\\;b\\,c\\\\d" },
        { "\\n is not a line break", "\\\\n is not a line break" },
        { "sekme\tkalır", "sekme\tkalır" },
        { std::string("\x01zil\x7f\x1b", 6), "zil" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ics_text_value(c.text), c.value);
    }
}

TEST(IcsExport, FoldsAt75OctetsBetweenCharacters)
{
    const std::string a74(74, 'a');
    struct Case {
        std::string line;
        std::string folded;
    };
    // The limit leaves out the CR LF but counts the space that opens a continuation. 74 letters
    // plus "b" make 75 octets and stay on one line; one more octet starts a second. That second
    // line has room for 74 octets after its space, so in the longest case the final "d" needs a
    // third line. An empty line still gets its CR LF.
    const Case cases[] = {
        { a74 + "b", a74 + "b\r\n" },
        { a74 + "bc", a74 + "b\r\n c\r\n" },
        // A two-byte letter that would straddle the 75th octet moves whole.
        { a74 + "ç", a74 + "\r\n ç\r\n" },
        { a74 + "b" + std::string(74, 'c') + "d", a74 + "b\r\n " + std::string(74, 'c') + "\r\n d\r\n" },
        { "", "\r\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(folded_ics_line(c.line), c.folded);
    }
}

TEST(IcsExport, WritesTheCalendarsLines)
{
    CalendarEvent dated;
    dated.id = 7;
    dated.summary = "Doğum günü";
    // Empty but set, so a bare "DESCRIPTION:" line is expected. The other event's unset
    // description would give no line at all.
    dated.description = "";
    // Half a second before 2001. The expected DTSTART is 23:59:59 of the day before, so fractions
    // round down to the second.
    dated.start_date = 978307199500;
    dated.end_date = 978310800000;
    dated.location_title = "Ev";
    dated.location_address = "Adres";
    // The space and the line break must come out percent-encoded. A raw CR LF here would end the
    // URL line and make the rest a property of its own.
    dated.url = "https://example.com/a b\r\nX-EVIL:1";
    CalendarEvent undated;
    undated.id = -3;
    undated.summary = "Tarihsiz";
    undated.location_address = "Adres yalnız";
    undated.start_date = 253402300800000; // 10000-01-01: no four-digit year
    // The slash and the space of the device name drop out of the UID, giving "00008110-ab". The
    // second event has no end to fall back on when its start is out of range, so it is left out
    // and `written` is 1.
    auto calendar = calendar_ics({ dated, undated }, "0000/811 0-ab", stamp);
    EXPECT_EQ(calendar.text,
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quarnel//TR\r\nCALSCALE:GREGORIAN\r\n"
        "BEGIN:VEVENT\r\nUID:event-7-00008110-ab@quarnel\r\nDTSTAMP:20251216T072640Z\r\nSUMMARY:Doğum "
        "günü\r\n"
        "DESCRIPTION:\r\nLOCATION:Ev\r\nURL:https://example.com/a%20b%0D%0AX-EVIL:1\r\n"
        "DTSTART:20001231T235959Z\r\nDTEND:20010101T010000Z\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n");
    EXPECT_EQ(calendar.written, 1u);
    auto empty = calendar_ics({}, "d", stamp);
    EXPECT_EQ(empty.text,
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quarnel//TR\r\nCALSCALE:GREGORIAN\r\nEND:VCALENDAR\r\n");
    EXPECT_EQ(empty.written, 0u);
}

TEST(IcsExport, DatesOfTimedAndAllDayEvents)
{
    constexpr std::int64_t day = 86'400'000;
    // Midnight UTC, so the offsets in the cases read as times of day: 33'300'000 ms is 09:15 and
    // 36'000'000 ms is 10:00.
    constexpr std::int64_t june17 = 1718582400000; // 2024-06-17T00:00:00Z
    struct Case {
        const char* name;
        bool all_day;
        std::optional<std::int64_t> start;
        std::optional<std::int64_t> end;
        std::string lines; // "" when the event is left out
    };
    // A timed end is written when it falls in a later second than the start; 999 ms later is still
    // the same second. With no usable start, the end becomes DTSTART. For all-day events DTEND is
    // exclusive: an end at 23:59:59 moves up to the next midnight, and one already at midnight
    // stays, so both give June 18 for June 17. With an end alone, the day before that exclusive
    // end is the start. Before 1970, days must round down: -1000 ms belongs to December 31, 1969,
    // not to day zero.
    const Case cases[] = {
        { "timed", false, june17 + 33'300'000, june17 + 36'000'000,
            "DTSTART:20240617T091500Z\r\nDTEND:20240617T100000Z\r\n" },
        { "timed, end equal to the start", false, june17, june17 + 999, "DTSTART:20240617T000000Z\r\n" },
        { "timed, end before the start", false, june17, june17 - 1000, "DTSTART:20240617T000000Z\r\n" },
        { "timed, end only", false, std::nullopt, june17, "DTSTART:20240617T000000Z\r\n" },
        { "timed, start out of range, end kept as the start", false, 253402300800000, june17,
            "DTSTART:20240617T000000Z\r\n" },
        { "timed, no date", false, std::nullopt, std::nullopt, "" },
        { "one day, ending at 23:59:59", true, june17, june17 + day - 1000,
            "DTSTART;VALUE=DATE:20240617\r\nDTEND;VALUE=DATE:20240618\r\n" },
        { "one day, ending at the next midnight", true, june17, june17 + day,
            "DTSTART;VALUE=DATE:20240617\r\nDTEND;VALUE=DATE:20240618\r\n" },
        { "three days", true, june17, june17 + 3 * day - 1000,
            "DTSTART;VALUE=DATE:20240617\r\nDTEND;VALUE=DATE:20240620\r\n" },
        { "end equal to the start", true, june17, june17,
            "DTSTART;VALUE=DATE:20240617\r\nDTEND;VALUE=DATE:20240618\r\n" },
        { "no end", true, june17, std::nullopt, "DTSTART;VALUE=DATE:20240617\r\n" },
        { "end on an earlier day", true, june17, june17 - day, "DTSTART;VALUE=DATE:20240617\r\n" },
        { "end only, last second", true, std::nullopt, june17 - 1000,
            "DTSTART;VALUE=DATE:20240616\r\nDTEND;VALUE=DATE:20240617\r\n" },
        { "end only, midnight", true, std::nullopt, june17,
            "DTSTART;VALUE=DATE:20240616\r\nDTEND;VALUE=DATE:20240617\r\n" },
        { "before 1970", true, -day, -1000, "DTSTART;VALUE=DATE:19691231\r\nDTEND;VALUE=DATE:19700101\r\n" },
        { "no date", true, std::nullopt, std::nullopt, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CalendarEvent event;
        event.id = 1;
        event.summary = "e";
        event.all_day = c.all_day;
        event.start_date = c.start;
        event.end_date = c.end;
        auto calendar = calendar_ics({ event }, "d", stamp);
        // The event sets no description, location or URL, so the date lines follow SUMMARY
        // directly. Everything after this head can then be compared exactly, which also catches an
        // unexpected DTEND.
        const std::string head
            = "BEGIN:VEVENT\r\nUID:event-1-d@quarnel\r\nDTSTAMP:20251216T072640Z\r\nSUMMARY:e\r\n";
        auto at = calendar.text.find(head);
        if (c.lines.empty()) {
            EXPECT_EQ(at, std::string::npos);
            EXPECT_EQ(calendar.written, 0u);
            continue;
        }
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(calendar.text.substr(at + head.size()), c.lines + "END:VEVENT\r\nEND:VCALENDAR\r\n");
        EXPECT_EQ(calendar.written, 1u);
    }
}

TEST(IcsExport, UriValuesAndUids)
{
    EXPECT_EQ(ics_uri_value("https://example.com/a?b=1,c=2;d#e"), "https://example.com/a?b=1,c=2;d#e");
    // Non-ASCII letters are encoded octet by octet, so "ö" becomes %C3%B6. Delimiters a URI may
    // hold, such as "?", "," and ";", pass unchanged in the case above.
    EXPECT_EQ(ics_uri_value("https://örnek.com/\"<x>\"\\{|}^`\t"),
        "https://%C3%B6rnek.com/%22%3Cx%3E%22%5C%7B%7C%7D%5E%60%09");
    // A negative id keeps its sign, hence the double hyphen. Colon, "@" and space are removed from
    // the device part, while "." and "_" stay, so the UID holds a single "@".
    EXPECT_EQ(ics_event_uid(-3, "a:b@c d.e_f"), "event--3-abcd.e_f@quarnel");
}

// What Python's icalendar reads from the file: every event's properties.
constexpr const char* read_back = R"(
import json, sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
events = []
for ev in cal.walk('VEVENT'):
    d = {}
    for k, v in ev.property_items(recursive=False):
        if k in ('BEGIN', 'END'):
            continue
        d[k] = ev.decoded(k).strftime('%Y-%m-%dT%H:%M:%S%z') if k.startswith('DT') else str(v)
    events.append(d)
print(json.dumps({'prodid': str(cal['PRODID']), 'events': events}))
)";

TEST(IcsExport, StandardParserReadsBackTheSameEvents)
{
    // Neither parent folder exists yet; the export has to create both. Their names also try a
    // space and non-ASCII letters in the path.
    auto file = qt::fresh_test_folder("ics") / "yeni klasör" / "alt" / "takvim.ics";
    auto count = export_calendar_ics(opened_calendar_backup("events"), file, stamp);
    ASSERT_TRUE(count) << count.error().text();
    // Three events have no date a calendar could place: they are left out.
    EXPECT_EQ(*count, 5u);

    auto text = qt::read_file(file);
    for (const auto& line : physical_lines(text)) {
        SCOPED_TRACE(line);
        EXPECT_LE(line.size(), 75u);
        // The splitting has already consumed the CR of each CR LF, so one found here would be a
        // stray.
        EXPECT_EQ(line.find('\r'), std::string::npos);
    }

    auto run = qt::run_program("/usr/bin/python3", { "-c", read_back, file.string() });
    // Stops before parsing, because a failed script leaves no JSON to read; its error output
    // explains why.
    ASSERT_EQ(run.exit_status, 0) << run.err;
    auto parsed = nlohmann::json::parse(run.out);
    EXPECT_EQ(parsed["prodid"], "-//Quarnel//TR");
    // Adds the properties common to the events to those that differ. The comparison is of whole
    // objects, so a property missing from `rest` must be missing from the file too: event 6 has an
    // address but no location title, and no LOCATION is expected.
    auto event = [](std::string uid, std::string summary, nlohmann::json rest) {
        rest["UID"] = "event-" + uid + "-00008110-001A2D8E3C12801E@quarnel";
        rest["DTSTAMP"] = "2025-12-16T07:26:40+0000";
        rest["SUMMARY"] = summary;
        return rest;
    };
    // In the order the events are read, latest start first.
    const nlohmann::json expected = {
        event("13", "Yalnız WAL'da",
            { { "DTSTART", "2026-05-09T06:13:20+0000" }, { "DTEND", "2026-05-09T06:14:20+0000" } }),
        // Line breaks, ";" and "," stay inside their own values.
        event("1", "Toplantı",
            { { "DESCRIPTION", "x\ny" }, { "LOCATION", "Ofis\nKat 3; B, blok" },
                { "URL", "https://example.com/toplanti" }, { "DTSTART", "2023-03-08T20:26:40+0000" },
                { "DTEND", "2023-03-08T21:26:40+0000" } }),
        event("6", "İki", { { "DESCRIPTION", "" }, { "DTSTART", "2001-01-01T00:01:40+0000" } }),
        event("12", "Kaçış \\ ; , ve Türkçe karakterlerle uzun bir başlık: çğıöşü ÇĞİÖŞÜ çğıöşü ÇĞİÖŞÜ",
            { { "DTSTART", "2001-01-01T00:00:00+0000" } }),
        event("2", "a\nb",
            { { "DTSTART", "2000-12-31T23:59:59+0000" }, { "DTEND", "2001-01-01T00:00:00+0000" } }),
    };
    ASSERT_EQ(parsed["events"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parsed["events"][i], expected[i]);
    }
}

TEST(IcsExport, ReplacesAnExistingFileWhole)
{
    auto folder = qt::fresh_test_folder("ics-replace");
    auto file = folder / "takvim.ics";
    qt::write_file(file, "eski içerik, daha uzun olan eski içerik\n");
    // A calendar without events is a success with count 0, and the old file is still replaced by
    // the bare calendar frame.
    auto count = export_calendar_ics(opened_calendar_backup("empty"), file, stamp);
    ASSERT_TRUE(count) << count.error().text();
    EXPECT_EQ(*count, 0u);
    EXPECT_EQ(qt::read_file(file),
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quarnel//TR\r\nCALSCALE:GREGORIAN\r\nEND:VCALENDAR\r\n");
    // A temporary file left beside the target would show up as a second entry.
    auto listing = qt::tree_listing(folder);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_TRUE(listing.contains("takvim.ics"));
}

// The store of iOS 6 and 7, whose locations have no address, exports its
// events like today's.
TEST(IcsExport, ExportsTheEventsOfAnOlderStore)
{
    auto file = qt::fresh_test_folder("ics-ios6") / "takvim.ics";
    auto count = export_calendar_ics(opened_calendar_backup("ios6"), file, stamp);
    ASSERT_TRUE(count) << count.error().text();
    EXPECT_EQ(*count, 2u);
    auto text = qt::read_file(file);
    for (const char* line :
        { "SUMMARY:Eski toplantı\r\n", "LOCATION:Ofis\r\n", "SUMMARY:Eski doğum günü\r\n" })
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(IcsExport, FailureLeavesTheTargetAsItWas)
{
    // One folder serves all the cases: a regular file, a directory and an old export, each
    // standing in the way of a target below.
    auto folder = qt::fresh_test_folder("ics-fail");
    qt::write_file(folder / "dosya", "bir dosya");
    fs::create_directory(folder / "klasör");
    qt::write_file(folder / "eski.ics", "eski");
    auto before = qt::tree_listing(folder);
    struct Case {
        std::string backup;
        fs::path target;
        std::string error;
        ErrorCode code; // the kind the page words it by
    };
    // The first two fail while reading, before anything is written: "yok" must not be created, and
    // "eski.ics" must survive. The last two read their events and then fail on the file system,
    // once because a parent is a regular file and once because the target is a directory.
    const Case cases[] = {
        { "none", folder / "yok" / "takvim.ics",
            "Takvim veritabanı açılamadı: SQLite dosyası bulunamadı: Library/Calendar/Calendar.sqlitedb",
            ErrorCode::StoreMissing },
        { "no-items", folder / "eski.ics", "Takvim sorgusu hazırlanamadı: no such table: CalendarItem",
            ErrorCode::StoreUnreadable },
        { "events", folder / "dosya" / "takvim.ics",
            "Failed to create export directory: Not a directory (os error 20)", ErrorCode::FileWriteFailed },
        { "events", folder / "klasör", "Failed to write calendar file: Is a directory (os error 21)",
            ErrorCode::FileWriteFailed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto count = export_calendar_ics(opened_calendar_backup(c.backup), c.target, stamp);
        ASSERT_FALSE(count);
        EXPECT_EQ(count.error().text(), c.error);
        EXPECT_EQ(count.error().code(), c.code);
    }
    // Compared after all the cases have run, so a folder or partial file left behind by one of
    // them fails the test.
    EXPECT_EQ(qt::tree_listing(folder), before);
}

} // namespace
