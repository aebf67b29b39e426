// The WhatsApp commands through the real dispatcher: arguments, answers as
// the page reads them, the save dialog of the database copy, and encrypted
// backups before and after their unlock.
#include "backupgen.h"
#include "command_call.h"
#include "generated_backups_suite.h"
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

// A locked backup answers get_whatsapp_chats with exactly this text. The export check further down
// spells out the same sentence, so both have to change together.
constexpr const char* whatsapp_unlock_notice = "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın.";

// Passing itself as the template argument lets the base reach the static tree(). The tests share
// s_backups and s_home through the helpers below.
class WhatsAppCommands : public qt::GeneratedBackupsSuite<WhatsAppCommands> {
public:
    // Two backups, looked up later by their folder names. "wal" takes everything from a preset;
    // "enc" carries the password "wa", which the unlock test has to send, and a WhatsApp store of
    // its own.
    static json tree()
    {
        return { { "backups",
            { { { "folder", "wal" }, { "preset", "whatsapp-wal" } },
                { { "folder", "enc" }, { "encryption", { { "password", "wa" } } },
                    { "apps", { { { "app", "whatsapp" } } } } } } } };
    }

protected:
    // The lookup result is used without a check, so folder has to be a name that tree() lists:
    // "wal" or "enc".
    static std::string backup(const char* folder) { return s_backups->find(folder)->path.string(); }
    static fs::path out() { return s_home->root() / "out"; }
};

TEST_F(WhatsAppCommands, AnswerAsThePageReadsThem)
{
    auto app = std::make_shared<HeadlessApplication>();
    EXPECT_EQ(call_command(app, "get_available_whatsapp_accounts", { { "backupPath", backup("wal") } }),
        json::parse(
            R"({"ok": [{"accountType": "standard", "displayName": "WhatsApp Messenger", "chatCount": 2}]})"));
    auto chats = call_command(
        app, "get_whatsapp_chats", { { "backupPath", backup("wal") }, { "accountType", nullptr } });
    // Stops here with the whole answer printed. On a non-const json, operator[] would add a
    // missing "ok" as null, and the comparison below would hide the actual error.
    ASSERT_TRUE(chats.contains("ok")) << chats;
    // The milliseconds and the text are the same moment: 1710307400 seconds are 19795 days and
    // 19400 seconds, and 19400 seconds are 05:23:20. The phone number equals the jid up to the
    // "@".
    EXPECT_EQ(chats["ok"][0],
        json::parse(
            R"({"jid": "905559998877@s.whatsapp.net", "name": "WAL chat", "phoneNumber": "905559998877",
            "isGroup": false, "unreadCount": 0, "lastMessageDate": 1710307400000,
            "lastMessageDateFormatted": "2024-03-13 05:23:20 UTC", "messageCount": 1,
            "lastMessageText": "new chat in the WAL"})"));
    auto messages = call_command(app, "get_whatsapp_messages",
        { { "backupPath", backup("wal") }, { "chatJid", "905559998877@s.whatsapp.net" },
            { "accountType", "standard" } });
    EXPECT_EQ(messages,
        json::parse(
            R"({"ok": [{"id": 3, "chatJid": "905559998877@s.whatsapp.net", "text": "new chat in the WAL",
            "timestamp": 1710307400000, "formattedDate": "2024-03-13 05:23:20 UTC", "isFromMe": true, "status": 0,
            "mediaType": 0, "mediaTypeName": "Text", "senderName": null}]})"));
    // Message 3 is the text message read above, so having no media is an ok answer holding null,
    // not an error.
    EXPECT_EQ(
        call_command(app, "get_whatsapp_media", { { "backupPath", backup("wal") }, { "messageId", 3 } }),
        json({ { "ok", nullptr } }));
    EXPECT_EQ(call_command(app, "get_whatsapp_media",
                  { { "backupPath", backup("wal") }, { "messageId", 1.5 } })["err"],
        "invalid args `messageId` for command `get_whatsapp_media`: invalid type: floating point `1.5`, "
        "expected i64");
    auto leads = call_command(
        app, "export_whatsapp_leads", { { "backupPath", backup("wal") }, { "outputDir", out().string() } });
    EXPECT_EQ(leads,
        json({ { "ok",
            { { "exportedChatsCount", 2 }, { "totalMessagesCount", 0 },
                { "exportPath", (out() / "whatsapp_customer_leads.csv").string() } } } }));
}

// The copy holds what the backup's "-wal" holds, in one file that sqlite3
// opens on its own.
TEST_F(WhatsAppCommands, ExportsTheDatabaseWithItsWal)
{
    auto target = out() / "copy" / "ChatStorage.sqlite";
    fs::create_directories(target.parent_path());
    // This text is no database, so the sqlite3 query below would fail if the export left the old
    // file in place.
    qt::write_file(target, "an older file the user chose to replace");
    // The answers are used up in order: the path goes to the first export's dialog, "cancel" to
    // the second one's.
    auto app = std::make_shared<HeadlessApplication>(std::vector<std::string> { target.string(), "cancel" });
    auto answer = call_command(app, "export_whatsapp_database", { { "backupPath", backup("wal") } });
    EXPECT_EQ(answer, json({ { "ok", target.string() } }));
    EXPECT_EQ(
        app->scripted_dialogs().opened(), std::vector<std::string> { "ChatStorage.sqlite Dosyasını Kaydet" });
    // A separate process opens the copy read-only. The four lines are 3 messages, 2 chats, journal
    // mode "delete" rather than "wal", and a passed integrity check.
    auto shown = qt::run_program("/usr/bin/sqlite3",
        { "-readonly", target.string(),
            "SELECT COUNT(*) FROM ZWAMESSAGE; SELECT COUNT(*) FROM ZWACHATSESSION; "
            "PRAGMA journal_mode; PRAGMA integrity_check;" });
    EXPECT_EQ(shown.exit_status, 0) << shown.err;
    EXPECT_EQ(shown.out, "3\n2\ndelete\nok\n");
    std::set<std::string> names;
    // The listing has to hold one name, so a leftover "-wal", "-shm" or temporary file next to the
    // copy fails the test.
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string> { "ChatStorage.sqlite" });

    EXPECT_EQ(call_command(app, "export_whatsapp_database", { { "backupPath", backup("wal") } }),
        json({ { "err", "CANCELLED" } }));
    // Both scripted answers are spent by now. The missing business store is reported before a
    // dialog would open, which the count of 2 below confirms.
    auto none = call_command(
        app, "export_whatsapp_database", { { "backupPath", backup("wal") }, { "accountType", "business" } });
    EXPECT_EQ(none, json({ { "err", "WhatsApp Business veritabanı (ChatStorage.sqlite) bulunamadı." } }));
    EXPECT_EQ(app->scripted_dialogs().opened().size(), 2u); // no dialog for a missing store
}

TEST_F(WhatsAppCommands, ReadEncryptedBackupsOnceUnlocked)
{
    auto app = std::make_shared<HeadlessApplication>();
    json on_backup = { { "backupPath", backup("enc") } };
    EXPECT_EQ(
        call_command(app, "get_available_whatsapp_accounts", on_backup), json({ { "ok", json::array() } }));
    EXPECT_EQ(
        call_command(app, "get_whatsapp_chats", on_backup), json({ { "err", whatsapp_unlock_notice } }));
    // Locked, not missing: the export says so rather than that no store exists.
    EXPECT_EQ(call_command(app, "export_whatsapp_database", on_backup),
        json({ { "err", "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın." } }));

    // The reads below need the session this opens, hence the ASSERT. The password is the one set
    // in tree().
    ASSERT_EQ(call_command(app, "unlock_encrypted_backup",
                  { { "backupPath", backup("enc") }, { "password", "wa" }, { "saveToKeychain", false } }),
        json({ { "ok", true } }));
    auto chats = call_command(app, "get_whatsapp_chats", on_backup);
    ASSERT_TRUE(chats.contains("ok")) << chats;
    EXPECT_EQ(chats["ok"].size(), 2u);
    // Message ids belong to one backup: 3 is a text in "wal" but a JPEG here.
    auto media
        = call_command(app, "get_whatsapp_media", { { "backupPath", backup("enc") }, { "messageId", 3 } });
    ASSERT_TRUE(media.contains("ok")) << media;
    EXPECT_EQ(media["ok"]["mimeType"], "image/jpeg");
    EXPECT_TRUE(media["ok"]["dataUrl"].get<std::string>().starts_with("data:image/jpeg;base64,"));
    EXPECT_EQ(call_command(app, "close_decrypted_session", on_backup), json({ { "ok", true } }));
}

} // namespace
