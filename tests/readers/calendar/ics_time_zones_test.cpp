// The exported file as other calendars read it: Python's icalendar parses
// the ICS of a generated calendar in three time zones (the reader's zone set
// through TZ), and RFC 5545's rules are checked on what it read. All-day
// events stay on their day everywhere, timed events keep their instant, and
// the UIDs of two devices' calendars never meet.
#include "described_backups.h"
#include "readers/calendar/ics_export.h"
#include "temp_home.h"
#include "test_registries.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

using namespace quarnel;
namespace qt = quarnel::testing;
using namespace quarnel::readers::calendar;
using nlohmann::json;

namespace {

constexpr std::int64_t zones_stamp = 1765870000000;

// Prints the events as a reader in the process's zone sees them, and every
// rule of RFC 5545 the file breaks.
constexpr const char* read_in_zone = R"(
import datetime, json, sys, icalendar
raw = open(sys.argv[1], 'rb').read()
problems = []
if not raw.endswith(b'\r\n'):
    problems.append('the last line does not end in CR LF')
for n, line in enumerate(raw.split(b'\r\n')[:-1]):
    if len(line) > 75:
        problems.append('line %d is longer than 75 octets' % n)
cal = icalendar.Calendar.from_ical(raw)
for key in ('VERSION', 'PRODID'):
    if key not in cal:
        problems.append('the calendar has no ' + key)
def shown(value):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            problems.append('a floating date-time')
        return value.astimezone().strftime('%Y-%m-%d %H:%M')
    return value.isoformat()
events, uids = [], []
for ev in cal.walk('VEVENT'):
    summary = str(ev.get('SUMMARY'))
    for key in ('UID', 'DTSTAMP', 'DTSTART'):
        if key not in ev:
            problems.append(summary + ' has no ' + key)
    if 'DTSTART' not in ev:
        continue
    start = ev.decoded('DTSTART')
    end = ev.decoded('DTEND') if 'DTEND' in ev else None
    if end is not None:
        if isinstance(start, datetime.datetime) != isinstance(end, datetime.datetime):
            problems.append(summary + ': DTSTART and DTEND of different value types')
        elif end <= start:
            problems.append(summary + ': DTEND not after DTSTART')
    uids.append(str(ev['UID']))
    events.append({'summary': summary, 'start': shown(start),
                   'end': None if end is None else shown(end),
                   'url': str(ev['URL']) if 'URL' in ev else None})
if len(set(uids)) != len(uids):
    problems.append('a UID appears twice')
print(json.dumps({'problems': problems, 'events': events, 'uids': uids}))
)";

json read_as_in(const std::filesystem::path& file, const std::string& zone)
{
    auto run = qt::run_program(
        "/usr/bin/env", { "TZ=" + zone, "/usr/bin/python3", "-c", read_in_zone, file.string() });
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return run.exit_status == 0 ? json::parse(run.out) : json();
}

std::filesystem::path exported(const std::string& folder, std::size_t expected_count)
{
    auto backup = QZ_MUST(backup::format::OpenedBackup::open(
        qt::described_backup("tests/readers/calendar/time_zones.json", folder).path, qt::test_sessions()));
    auto file = qt::fresh_test_folder("ics-zones-" + folder) / "takvim.ics";
    auto count = export_calendar_ics(backup, file, zones_stamp);
    if (count) {
        EXPECT_EQ(*count, expected_count);
    } else {
        ADD_FAILURE() << count.error().text();
    }
    return file;
}

json shown_event(const char* summary, const char* start, json end, json url = nullptr)
{
    return { { "summary", summary }, { "start", start }, { "end", end }, { "url", url } };
}

TEST(IcsTimeZones, EveryEventOnItsDayInEveryZone)
{
    // The event without any date is left out and not counted.
    auto file = exported("istanbul-phone", 7);
    // Latest start first, the event with only an end last. All-day days
    // never move with the zone; timed events are the same instant in the
    // reader's local time: `late`, `meeting`, `reversed`, `end_only`.
    auto in_order = [](json late, json meeting, json reversed, json end_only) {
        return json::array({ shown_event("Tatil", "2024-07-01", "2024-07-04"), late, meeting,
            shown_event("Doğum günü", "2024-06-17", "2024-06-18"),
            shown_event("Bayram", "2024-04-10", "2024-04-11"), reversed, end_only });
    };
    const std::string url = "https://example.com/toplanti?oda=3,kat=2";
    struct Case {
        const char* zone;
        json events;
    };
    const Case cases[] = {
        { "Europe/Istanbul",
            in_order(shown_event("Geç yemek", "2024-06-17 22:30", "2024-06-18 00:00"),
                shown_event("Toplantı", "2024-06-17 12:15", "2024-06-17 13:00", url),
                shown_event("Ters", "2024-03-01 13:00", nullptr),
                shown_event("Yalnız bitiş", "2024-05-01 11:00", nullptr)) },
        { "America/New_York",
            in_order(shown_event("Geç yemek", "2024-06-17 15:30", "2024-06-17 17:00"),
                shown_event("Toplantı", "2024-06-17 05:15", "2024-06-17 06:00", url),
                shown_event("Ters", "2024-03-01 05:00", nullptr),
                shown_event("Yalnız bitiş", "2024-05-01 04:00", nullptr)) },
        { "Pacific/Auckland",
            in_order(shown_event("Geç yemek", "2024-06-18 07:30", "2024-06-18 09:00"),
                shown_event("Toplantı", "2024-06-17 21:15", "2024-06-17 22:00", url),
                shown_event("Ters", "2024-03-01 23:00", nullptr),
                shown_event("Yalnız bitiş", "2024-05-01 20:00", nullptr)) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        auto read = read_as_in(file, c.zone);
        EXPECT_EQ(read["problems"], json::array());
        EXPECT_EQ(read["events"], c.events);
    }
}

TEST(IcsTimeZones, TwoDevicesCalendarsShareNoUid)
{
    auto first = read_as_in(exported("istanbul-phone", 7), "UTC");
    auto second = read_as_in(exported("second-phone", 2), "UTC");
    ASSERT_EQ(first["uids"].size(), 7u);
    ASSERT_EQ(second["uids"].size(), 2u);
    std::set<std::string> seen;
    for (const auto& uid : first["uids"])
        seen.insert(uid.get<std::string>());
    for (const auto& uid : second["uids"]) {
        SCOPED_TRACE(uid.dump());
        EXPECT_FALSE(seen.contains(uid.get<std::string>()));
    }
    // Both calendars' first rows, told apart by the device.
    EXPECT_EQ(first["uids"][3], "event-1-00008110-001A2D8E3C12801E@quarnel");
    EXPECT_EQ(second["uids"][0], "event-1-00008030-000C1D2A0E22802E@quarnel");
}

} // namespace
