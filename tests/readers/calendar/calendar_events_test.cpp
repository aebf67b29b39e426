// The events of a generated Calendar.sqlitedb as the calendar view receives
// them: order, odd dates, all-day values, strict column types, and failures.
#include "calendar_backups.h"
#include "command_call.h"
#include "readers/calendar/calendar_events.h"
#include "shell/headless/headless_application.h"
#include "test_registries.h"

#include <gtest/gtest.h>

using namespace quarnel;
namespace qt = quarnel::testing;
using namespace quarnel::readers::calendar;
using quarnel::calendar_test::calendar_backup;
using quarnel::calendar_test::opened_calendar_backup;

namespace {

// Expected values from Python's datetime; ids are the rows' order in the
// description.
TEST(CalendarEvents, ListsEventsLatestStartFirstWithTheirFields)
{
    auto events = read_calendar_events(opened_calendar_backup("events"));
    ASSERT_TRUE(events) << events.error().text();
    const Json expected[] = {
        { { "id", 4 }, { "summary", "Uzak" }, { "description", nullptr }, { "startDate", nullptr },
            { "endDate", nullptr }, { "formattedStart", "" }, { "formattedEnd", "" }, { "allDay", false },
            { "calendarTitle", "İş" }, { "calendarColor", "#FF2968" }, { "locationTitle", nullptr },
            { "locationAddress", nullptr }, { "url", nullptr } },
        // Within the millisecond bound, beyond the calendar's years.
        { { "id", 5 }, { "summary", "Çok uzak" }, { "description", nullptr },
            { "startDate", 10000978307200000 }, { "endDate", 10000978307260000 }, { "formattedStart", "" },
            { "formattedEnd", "" }, { "allDay", false }, { "calendarTitle", "İş" },
            { "calendarColor", "#FF2968" }, { "locationTitle", nullptr }, { "locationAddress", nullptr },
            { "url", nullptr } },
        // Only in the "-wal" companion.
        { { "id", 13 }, { "summary", "Yalnız WAL'da" }, { "description", nullptr },
            { "startDate", 1778307200000 }, { "endDate", 1778307260000 },
            { "formattedStart", "2026-05-09 06:13" }, { "formattedEnd", "2026-05-09 06:14" },
            { "allDay", false }, { "calendarTitle", "İş" }, { "calendarColor", "#FF2968" },
            { "locationTitle", nullptr }, { "locationAddress", nullptr }, { "url", nullptr } },
        { { "id", 1 }, { "summary", "Toplantı" }, { "description", "x\r\ny" }, { "startDate", 1678307200000 },
            { "endDate", 1678310800000 }, { "formattedStart", "2023-03-08 20:26" },
            { "formattedEnd", "2023-03-08 21:26" }, { "allDay", false }, { "calendarTitle", "İş" },
            { "calendarColor", "#FF2968" }, { "locationTitle", "Ofis\nKat 3; B, blok" },
            { "locationAddress", "Büyükdere Cd. 1" }, { "url", "https://example.com/toplanti" } },
        // all_day 2 is not all day; a location without a title keeps its address.
        { { "id", 6 }, { "summary", "İki" }, { "description", "" }, { "startDate", 978307300000 },
            { "endDate", nullptr }, { "formattedStart", "2001-01-01 00:01" }, { "formattedEnd", "" },
            { "allDay", false }, { "calendarTitle", "İş" }, { "calendarColor", "#FF2968" },
            { "locationTitle", nullptr }, { "locationAddress", "Adres" }, { "url", nullptr } },
        // A calendar that does not exist.
        { { "id", 12 },
            { "summary",
                "Kaçış \\ ; , ve Türkçe karakterlerle uzun bir başlık: çğıöşü ÇĞİÖŞÜ çğıöşü ÇĞİÖŞÜ" },
            { "description", nullptr }, { "startDate", 978307200000 }, { "endDate", nullptr },
            { "formattedStart", "2001-01-01 00:00" }, { "formattedEnd", "" }, { "allDay", false },
            { "calendarTitle", nullptr }, { "calendarColor", nullptr }, { "locationTitle", nullptr },
            { "locationAddress", nullptr }, { "url", nullptr } },
        // Half a second before the epoch is the minute before; all_day NULL is false.
        { { "id", 2 }, { "summary", "a\r\nb" }, { "description", nullptr }, { "startDate", 978307199500 },
            { "endDate", 978307200000 }, { "formattedStart", "2000-12-31 23:59" },
            { "formattedEnd", "2001-01-01 00:00" }, { "allDay", false }, { "calendarTitle", "Ev" },
            { "calendarColor", nullptr }, { "locationTitle", nullptr }, { "locationAddress", nullptr },
            { "url", nullptr } },
        // Undated events come last.
        { { "id", 3 }, { "summary", "Tarihsiz" }, { "description", nullptr }, { "startDate", nullptr },
            { "endDate", nullptr }, { "formattedStart", "" }, { "formattedEnd", "" }, { "allDay", true },
            { "calendarTitle", "İş" }, { "calendarColor", "#FF2968" }, { "locationTitle", nullptr },
            { "locationAddress", nullptr }, { "url", nullptr } },
    };
    // Left out: a real or text all_day (7, 8), a NULL or empty summary (9,
    // 10), a summary stored as a blob (11).
    ASSERT_EQ(events->size(), std::size(expected));
    for (std::size_t i = 0; i < events->size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(to_json((*events)[i]).dump(), expected[i].dump());
    }
}

TEST(CalendarEvents, EmptyCalendarGivesNoEvents)
{
    auto events = read_calendar_events(opened_calendar_backup("empty"));
    ASSERT_TRUE(events) << events.error().text();
    EXPECT_TRUE(events->empty());
}

TEST(CalendarEvents, FailsWithTheStepThatFailed)
{
    struct Case {
        std::string backup;
        std::string error;
    };
    const Case cases[] = {
        { "none",
            "Takvim veritabanı açılamadı: SQLite dosyası bulunamadı: Library/Calendar/Calendar.sqlitedb" },
        { "no-items", "Takvim sorgusu hazırlanamadı: no such table: CalendarItem" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backup);
        auto events = read_calendar_events(opened_calendar_backup(c.backup));
        ASSERT_FALSE(events);
        EXPECT_EQ(events.error().text(), c.error);
    }
}

// Stores of older iOS versions lack columns and tables of today's: the
// store of iOS 6 and 7 (_ClientVersion 108) has a Location table without an
// address; a store without a Location table at all still lists its events.
// What is absent reads as NULL, everything else as today.
TEST(CalendarEvents, ReadsTheColumnsOfOlderStores)
{
    struct Case {
        const char* backup;
        std::vector<Json> events;
    };
    auto event = [](std::int64_t id, const char* summary, Json start, Json end, const char* formatted_start,
                     const char* formatted_end, bool all_day, Json location) {
        return Json { { "id", id }, { "summary", summary }, { "description", nullptr },
            { "startDate", start }, { "endDate", end }, { "formattedStart", formatted_start },
            { "formattedEnd", formatted_end }, { "allDay", all_day }, { "calendarTitle", "Ev" },
            { "calendarColor", "#1BADF8" }, { "locationTitle", location }, { "locationAddress", nullptr },
            { "url", nullptr } };
    };
    const Case cases[] = {
        { "ios6",
            { event(1, "Eski toplantı", 1378307200000, 1378310800000, "2013-09-04 15:06", "2013-09-04 16:06",
                  false, "Ofis"),
                event(2, "Eski doğum günü", 1278307200000, 1278393600000, "2010-07-05 05:20",
                    "2010-07-06 05:20", true, nullptr) } },
        { "no-location-table",
            { event(1, "Toplantı", 978307200000, nullptr, "2001-01-01 00:00", "", false, nullptr) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backup);
        auto events = read_calendar_events(opened_calendar_backup(c.backup));
        ASSERT_TRUE(events) << events.error().text();
        ASSERT_EQ(events->size(), c.events.size());
        for (std::size_t i = 0; i < events->size(); ++i)
            EXPECT_EQ(to_json((*events)[i]).dump(), c.events[i].dump());
    }
}

// A backup that does not open (locked, or no backup at all) fails in the
// command, after the calendar's own words.
TEST(CalendarEvents, BackupThatDoesNotOpenFails)
{
    struct Case {
        std::filesystem::path folder;
        std::string error;
    };
    const Case cases[] = {
        { calendar_backup("locked"),
            "Takvim veritabanı açılamadı: Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın." },
        { qt::fresh_test_folder("no-backup"),
            "Takvim veritabanı açılamadı: Manifest.db not found in backup directory" },
    };
    auto app = std::make_shared<shell::headless::HeadlessApplication>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(
            qt::call_command(app, "get_backup_calendar_events", { { "backupPath", c.folder.string() } }),
            nlohmann::json({ { "err", c.error } }));
    }
}

} // namespace
