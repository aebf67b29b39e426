// The Messages commands through the real dispatcher: the answers as the page
// reads them, their arguments, and an encrypted backup before and after its
// unlock.
#include "backupgen.h"
#include "command_call.h"
#include "generated_backups_suite.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
namespace qt = quarnel::testing;
using nlohmann::json;
using qt::call_command;

namespace {

// Expected even for a folder that does not exist, so a wrong path and a backup without the
// database are told in the same words.
constexpr const char* not_found = "Bu yedekte Mesajlar veritabanı (sms.db) bulunamadı.";

// Collects one field of each record in answer order, so comparisons with it pin the order too. An
// answer with "err" instead of "ok" throws here, which is why callers check for "ok" first.
json values_of(const json& answer, const char* key)
{
    json values = json::array();
    for (const auto& record : answer.at("ok"))
        values.push_back(record.at(key));
    return values;
}

class SmsCommands : public qt::GeneratedBackupsSuite<SmsCommands> {
public:
    static json tree()
    {
        // Both backups hold the same default sms content and differ in encryption, so the locked
        // one can be checked against the values known from the plain one.
        return { { "backups",
            { { { "folder", "plain" }, { "apps", { { { "app", "sms" } } } } },
                { { "folder", "locked" }, { "encryption", true },
                    { "apps", { { { "app", "sms" } } } } } } } };
    }

protected:
    // The result of find() is used without a check, so the folder must be one of the two named in
    // tree().
    static std::string backup(const char* folder) { return s_backups->find(folder)->path.string(); }
};

TEST_F(SmsCommands, AnswerAsThePageReadsThem)
{
    auto app = std::make_shared<shell::headless::HeadlessApplication>();
    auto conversations = call_command(app, "list_sms_conversations", { { "backupPath", backup("plain") } });
    // The conversation with the newest message comes first: 1710507250000 is later than
    // 1710307300000. The last text and date are those of message 4 in the list checked below.
    EXPECT_EQ(conversations, json::parse(R"({"ok": [
          {"chatIdentifier": "friend@example.com", "displayName": "Arkadaşlar", "isGroup": true,
           "service": "iMessage", "lastMessageText": "Fotoğraf", "lastMessageDate": 1710507250000,
           "lastMessageDateFormatted": "2024-03-15 12:54:10 UTC", "messageCount": 2, "unreadCount": 1},
          {"chatIdentifier": "+905551112233", "displayName": null, "isGroup": false, "service": "SMS",
           "lastMessageText": "Teşekkürler", "lastMessageDate": 1710307300000,
           "lastMessageDateFormatted": "2024-03-13 05:21:40 UTC", "messageCount": 2, "unreadCount": 0}]})"));

    auto messages = call_command(app, "get_sms_messages",
        { { "backupPath", backup("plain") }, { "chatIdentifier", "friend@example.com" } });
    // Messages run from oldest to newest, the opposite of the conversations. A received message
    // names its sender, while a sent one has null for senderId. The two textStatus values show
    // that a text can come from either of two sources.
    EXPECT_EQ(messages, json::parse(R"({"ok": [
          {"id": 3, "chatIdentifier": "friend@example.com", "text": "Yarın görüşürüz",
           "timestamp": 1710507200000, "formattedDate": "2024-03-15 12:53:20 UTC", "isFromMe": false,
           "isImessage": true, "service": "iMessage", "senderId": "friend@example.com",
           "textStatus": "attributedBodyFallback", "attachmentCount": 0, "attachments": []},
          {"id": 4, "chatIdentifier": "friend@example.com", "text": "Fotoğraf",
           "timestamp": 1710507250000, "formattedDate": "2024-03-15 12:54:10 UTC", "isFromMe": true,
           "isImessage": true, "service": "iMessage", "senderId": null, "textStatus": "decoded",
           "attachmentCount": 1, "attachments": [{"filename": "~/Library/SMS/Attachments/ab/01/IMG_0001.HEIC",
             "mimeType": "image/heic", "transferName": "IMG_0001.HEIC"}]}]})"));
    // An unknown identifier is a chat without messages, not an error, so the answer is "ok" with
    // an empty array.
    EXPECT_EQ(call_command(app, "get_sms_messages",
                  { { "backupPath", backup("plain") }, { "chatIdentifier", "nobody@example.com" } }),
        json({ { "ok", json::array() } }));
}

TEST_F(SmsCommands, RefuseMissingArgumentsAndMissingDatabases)
{
    auto app = std::make_shared<shell::headless::HeadlessApplication>();
    struct Case {
        const char* command;
        json args;
        std::string error;
    };
    // The rows cover three kinds of refusal: a missing key, a key of the wrong type and a folder
    // without a database. Argument errors name the key and the command, and a number is not turned
    // into a string. The last two rows have complete arguments, so they get past that check and
    // reach the search for the database.
    const Case cases[] = {
        { "list_sms_conversations", json::object(),
            "invalid args `backupPath` for command `list_sms_conversations`: command list_sms_conversations "
            "missing required key backupPath" },
        { "get_sms_messages", { { "backupPath", backup("plain") } },
            "invalid args `chatIdentifier` for command `get_sms_messages`: command get_sms_messages missing "
            "required key chatIdentifier" },
        { "get_sms_messages", { { "backupPath", backup("plain") }, { "chatIdentifier", 5 } },
            "invalid args `chatIdentifier` for command `get_sms_messages`: invalid type: integer `5`, "
            "expected "
            "a string" },
        { "list_sms_conversations", { { "backupPath", (s_home->root() / "none").string() } }, not_found },
        { "get_sms_messages",
            { { "backupPath", (s_home->root() / "none").string() }, { "chatIdentifier", "+905551112233" } },
            not_found },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // The whole answer is compared, so an "ok" next to the error would fail as well.
        EXPECT_EQ(call_command(app, c.command, c.args), json({ { "err", c.error } }));
    }
}

// Follows one backup through locked, unlocked and locked again with a single application, as the
// unlock must last from one command to the next.
TEST_F(SmsCommands, ReadAnEncryptedBackupOnceUnlocked)
{
    auto app = std::make_shared<shell::headless::HeadlessApplication>();
    json on_backup = { { "backupPath", backup("locked") } };
    // Locked is told as locked, not as a backup without Messages.
    const std::string locked = "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın.";
    EXPECT_EQ(call_command(app, "list_sms_conversations", on_backup), json({ { "err", locked } }));
    // Asserted, because without the unlock each later check would fail for the same reason.
    ASSERT_EQ(call_command(app, "unlock_encrypted_backup",
                  { { "backupPath", backup("locked") }, { "password", "test-password" },
                      { "saveToKeychain", false } }),
        json({ { "ok", true } }));
    auto conversations = call_command(app, "list_sms_conversations", on_backup);
    ASSERT_TRUE(conversations.contains("ok")) << conversations;
    // The same two conversations in the same order as in the plain backup, newest first.
    EXPECT_EQ(
        values_of(conversations, "chatIdentifier"), json::array({ "friend@example.com", "+905551112233" }));
    auto messages = call_command(app, "get_sms_messages",
        { { "backupPath", backup("locked") }, { "chatIdentifier", "friend@example.com" } });
    ASSERT_TRUE(messages.contains("ok")) << messages;
    EXPECT_EQ(values_of(messages, "text"), json::array({ "Yarın görüşürüz", "Fotoğraf" }));
    // The counts follow the order of the texts above: the first message has no attachment and the
    // photo has one.
    EXPECT_EQ(values_of(messages, "attachmentCount"), json({ 0, 1 }));
    EXPECT_EQ(call_command(app, "close_decrypted_session", on_backup), json({ { "ok", true } }));
    // Closing the session has to lock the backup again. If the list still came back, the decrypted
    // content would have outlived its session.
    EXPECT_EQ(call_command(app, "list_sms_conversations", on_backup), json({ { "err", locked } }));
}

} // namespace
