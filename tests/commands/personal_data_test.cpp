// The calendar, reminders and bookmarks commands through the real
// dispatcher: arguments, answers as the page reads them, and an encrypted
// backup before and after its unlock.
#include "command_call.h"
#include "described_backups.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using qt::call_command;

// The reminders command answers this text as it is, while calendar and bookmarks put their own
// sentence in front of it.
constexpr const char* unlock_notice = "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın.";

// Returns a string because the path goes straight into the JSON arguments.
std::string backup(const char* folder)
{
    return qt::described_backup("tests/commands/personal_data_backups.json", folder).path.string();
}

TEST(PersonalDataCommands, CalendarAnswersAsThePageReadsIt)
{
    auto plain = backup("plain");
    // A fresh folder makes sure that the file read back below was written by this export and not
    // left by an earlier run.
    auto file = qt::fresh_test_folder("ics") / "takvim.ics";
    auto app = std::make_shared<HeadlessApplication>();
    // The event with the later start comes first: 978307260000 is 60000 milliseconds after
    // 978307200000, so 00:01 stands before 00:00. A missing end gives null for endDate but an
    // empty string for formattedEnd.
    EXPECT_EQ(
        call_command(app, "get_backup_calendar_events", { { "backupPath", plain } }), json::parse(R"({"ok": [
            {"id": 2, "summary": "WAL'da", "description": null, "startDate": 978307260000, "endDate": null,
             "formattedStart": "2001-01-01 00:01", "formattedEnd": "", "allDay": false,
             "calendarTitle": "Ev", "calendarColor": "#1BADF8", "locationTitle": null,
             "locationAddress": null, "url": null},
            {"id": 1, "summary": "Kayıtlı", "description": null, "startDate": 978307200000, "endDate": null,
             "formattedStart": "2001-01-01 00:00", "formattedEnd": "", "allDay": false,
             "calendarTitle": "Ev", "calendarColor": "#1BADF8", "locationTitle": null,
             "locationAddress": null, "url": null}]})"));
    // The answer is the number of events written, the same two that the list above returns.
    EXPECT_EQ(call_command(
                  app, "export_calendar_ics", { { "backupPath", plain }, { "outputFile", file.string() } }),
        json({ { "ok", 2 } }));
    // iCalendar lines end in CRLF, so the search includes it. This also shows that nothing follows
    // the summary on its line and that the apostrophe is written as it is.
    EXPECT_NE(qt::read_file(file).find("SUMMARY:WAL'da\r\n"), std::string::npos);
    EXPECT_EQ(call_command(app, "export_calendar_ics", { { "backupPath", plain } }),
        json({ { "err",
            "invalid args `outputFile` for command `export_calendar_ics`: command export_calendar_ics "
            "missing required key outputFile" } }));
}

TEST(PersonalDataCommands, RemindersAndBookmarksAnswerAsThePageReadsThem)
{
    auto plain = backup("plain");
    auto app = std::make_shared<HeadlessApplication>();
    // A reminder without a due date is still listed, with null for dueDate and an empty formatted
    // date, the same pairing that the calendar uses.
    EXPECT_EQ(call_command(app, "get_backup_reminders", { { "backupPath", plain } }), json::parse(R"({"ok": [
            {"id": 1, "title": "Çöp", "notes": null, "isCompleted": false, "listName": "Ev",
             "dueDate": 978307200000, "formattedDueDate": "2001-01-01 00:00", "priority": 9},
            {"id": 2, "title": "Yalnız WAL'da", "notes": null, "isCompleted": false, "listName": "Anımsatıcılar",
             "dueDate": null, "formattedDueDate": "", "priority": 0}]})"));
    // parentId links the flat list into a tree: record 3 lies in folder 1, and 0 marks the top
    // level. A folder's url may be null or an empty string, so isFolder is what tells folders
    // apart.
    EXPECT_EQ(call_command(app, "get_backup_bookmarks", { { "backupPath", plain } }), json::parse(R"({"ok": [
            {"id": 1, "title": "Favoriler", "url": null, "parentId": 0, "isFolder": true, "safariFolder": "favorites"},
            {"id": 3, "title": "Örnek", "url": "https://example.com/", "parentId": 1, "isFolder": false,
             "safariFolder": null},
            {"id": 9, "title": "Okuma Listesi", "url": "", "parentId": 0, "isFolder": true,
             "safariFolder": "readingList"}]})"));
    EXPECT_EQ(call_command(app, "get_backup_reminders"),
        json({ { "err",
            "invalid args `backupPath` for command `get_backup_reminders`: command get_backup_reminders "
            "missing "
            "required key backupPath" } }));
}

// One application carries the whole sequence, because the unlock has to hold for the commands that
// follow it. Each command is first asked while the backup is locked and must fail with the notice,
// not with an empty list.
TEST(PersonalDataCommands, ReadEncryptedBackupsOnceUnlocked)
{
    json on_backup = { { "backupPath", backup("enc") } };
    auto app = std::make_shared<HeadlessApplication>();
    EXPECT_EQ(call_command(app, "get_backup_calendar_events", on_backup),
        json({ { "err", std::string("Takvim veritabanı açılamadı: ") + unlock_notice } }));

    EXPECT_EQ(call_command(app, "get_backup_reminders", on_backup), json({ { "err", unlock_notice } }));
    EXPECT_EQ(call_command(app, "get_backup_bookmarks", on_backup),
        json({ { "err", std::string("Safari yer imleri açılamadı: ") + unlock_notice } }));

    // The rest of the test depends on this unlock, so a failure stops it here. saveToKeychain is
    // false to keep the password out of the keychain.
    ASSERT_EQ(call_command(app, "unlock_encrypted_backup",
                  { { "backupPath", on_backup["backupPath"] }, { "password", "kişisel" },
                      { "saveToKeychain", false } }),
        json({ { "ok", true } }));
    // Rows that live only in the "-wal" companions are read too.
    auto events = call_command(app, "get_backup_calendar_events", on_backup);
    ASSERT_TRUE(events.contains("ok")) << events;
    EXPECT_EQ(events["ok"].size(), 2u);
    auto reminders = call_command(app, "get_backup_reminders", on_backup);
    ASSERT_TRUE(reminders.contains("ok")) << reminders;
    // The size is asserted rather than expected because the next line indexes the second record.
    ASSERT_EQ(reminders["ok"].size(), 2u);
    EXPECT_EQ(reminders["ok"][1]["title"], "Yalnız WAL'da");
    auto bookmarks = call_command(app, "get_backup_bookmarks", on_backup);
    ASSERT_TRUE(bookmarks.contains("ok")) << bookmarks;
    EXPECT_EQ(bookmarks["ok"].size(), 3u);
    // Ends the session that the unlock began, which must also be answered with true.
    EXPECT_EQ(call_command(app, "close_decrypted_session", on_backup), json({ { "ok", true } }));
}

} // namespace
