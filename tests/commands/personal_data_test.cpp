// The calendar, reminders and bookmarks commands through the real
// dispatcher: arguments, answers as the page reads them, and an encrypted
// backup before and after its unlock.
#include "backupgen.h"
#include "command_call.h"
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

constexpr const char* unlock_notice = "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın.";

class PersonalDataCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_home = std::make_unique<qt::TempHome>();
        auto apps = json::parse(R"([
            {"app": "calendar", "events": [
                {"summary": "Kayıtlı", "start": 0.0},
                {"summary": "WAL'da", "start": 60.0, "wal": true}]},
            {"app": "reminders", "location": "group", "lists": [{"name": "Ev"}], "reminders": [
                {"title": "Çöp", "list": 1, "due": 0.0, "priority": 9},
                {"title": "Yalnız WAL'da", "wal": true}]},
            {"app": "bookmarks", "bookmarks": [
                {"id": 3, "title": "Örnek", "url": "https://example.com/", "parent": 1}]}
        ])");
        json tree = { { "backups",
            { { { "folder", "plain" }, { "apps", apps } },
                { { "folder", "enc" }, { "encryption", { { "password", "kişisel" } } },
                    { "apps", apps } } } } };
        auto generated = qt::generate_backups(tree, s_home->root() / "gen");
        ASSERT_TRUE(generated) << generated.error();
        s_backups = std::make_unique<qt::GeneratedBackups>(std::move(*generated));
    }
    static void TearDownTestSuite()
    {
        s_backups.reset();
        s_home.reset();
    }
    static std::string backup(const char* folder) { return s_backups->find(folder)->path.string(); }
    static fs::path out() { return s_home->root() / "out"; }

    static inline std::unique_ptr<qt::TempHome> s_home;
    static inline std::unique_ptr<qt::GeneratedBackups> s_backups;
};

TEST_F(PersonalDataCommands, CalendarAnswersAsThePageReadsIt)
{
    auto app = std::make_shared<HeadlessApplication>();
    EXPECT_EQ(call_command(app, "get_backup_calendar_events", { { "backupPath", backup("plain") } }),
        json::parse(R"({"ok": [
            {"id": 2, "summary": "WAL'da", "description": null, "startDate": 978307260000, "endDate": null,
             "formattedStart": "2001-01-01 00:01", "formattedEnd": "", "allDay": false,
             "calendarTitle": "Ev", "calendarColor": "#1BADF8", "locationTitle": null,
             "locationAddress": null, "url": null},
            {"id": 1, "summary": "Kayıtlı", "description": null, "startDate": 978307200000, "endDate": null,
             "formattedStart": "2001-01-01 00:00", "formattedEnd": "", "allDay": false,
             "calendarTitle": "Ev", "calendarColor": "#1BADF8", "locationTitle": null,
             "locationAddress": null, "url": null}]})"));
    auto file = out() / "takvim.ics";
    EXPECT_EQ(call_command(app, "export_calendar_ics",
                  { { "backupPath", backup("plain") }, { "outputFile", file.string() } }),
        json({ { "ok", 2 } }));
    EXPECT_NE(qt::read_file(file).find("SUMMARY:WAL'da\r\n"), std::string::npos);
    EXPECT_EQ(call_command(app, "export_calendar_ics", { { "backupPath", backup("plain") } }),
        json({ { "err", "command export_calendar_ics missing required key outputFile" } }));
}

TEST_F(PersonalDataCommands, RemindersAndBookmarksAnswerAsThePageReadsThem)
{
    auto app = std::make_shared<HeadlessApplication>();
    EXPECT_EQ(call_command(app, "get_backup_reminders", { { "backupPath", backup("plain") } }),
        json::parse(R"({"ok": [
            {"id": 1, "title": "Çöp", "notes": null, "isCompleted": false, "listName": "Ev",
             "dueDate": 978307200000, "formattedDueDate": "2001-01-01 00:00", "priority": 9},
            {"id": 2, "title": "Yalnız WAL'da", "notes": null, "isCompleted": false, "listName": "Anımsatıcılar",
             "dueDate": null, "formattedDueDate": "", "priority": 0}]})"));
    EXPECT_EQ(call_command(app, "get_backup_bookmarks", { { "backupPath", backup("plain") } }),
        json::parse(R"({"ok": [
            {"id": 1, "title": "BookmarksBar", "url": null, "parentId": 0, "isFolder": true},
            {"id": 2, "title": "BookmarksMenu", "url": null, "parentId": 0, "isFolder": true},
            {"id": 3, "title": "Örnek", "url": "https://example.com/", "parentId": 1, "isFolder": false}]})"));
    EXPECT_EQ(call_command(app, "get_backup_reminders"),
        json({ { "err", "command get_backup_reminders missing required key backupPath" } }));
}

TEST_F(PersonalDataCommands, ReadEncryptedBackupsOnceUnlocked)
{
    auto app = std::make_shared<HeadlessApplication>();
    json on_backup = { { "backupPath", backup("enc") } };
    EXPECT_EQ(call_command(app, "get_backup_calendar_events", on_backup),
        json({ { "err", std::string("Takvim veritabanı açılamadı: ") + unlock_notice } }));

    EXPECT_EQ(call_command(app, "get_backup_reminders", on_backup), json({ { "err", unlock_notice } }));
    EXPECT_EQ(call_command(app, "get_backup_bookmarks", on_backup),
        json({ { "err", std::string("Safari yer imleri açılamadı: ") + unlock_notice } }));

    ASSERT_EQ(
        call_command(app, "unlock_encrypted_backup",
            { { "backupPath", backup("enc") }, { "password", "kişisel" }, { "saveToKeychain", false } }),
        json({ { "ok", true } }));
    // Rows that live only in the "-wal" companions are read too.
    auto events = call_command(app, "get_backup_calendar_events", on_backup);
    ASSERT_TRUE(events.contains("ok")) << events;
    EXPECT_EQ(events["ok"].size(), 2u);
    auto reminders = call_command(app, "get_backup_reminders", on_backup);
    ASSERT_TRUE(reminders.contains("ok")) << reminders;
    ASSERT_EQ(reminders["ok"].size(), 2u);
    EXPECT_EQ(reminders["ok"][1]["title"], "Yalnız WAL'da");
    auto bookmarks = call_command(app, "get_backup_bookmarks", on_backup);
    ASSERT_TRUE(bookmarks.contains("ok")) << bookmarks;
    EXPECT_EQ(bookmarks["ok"].size(), 3u);
    EXPECT_EQ(call_command(app, "close_decrypted_session", on_backup), json({ { "ok", true } }));
}

} // namespace
