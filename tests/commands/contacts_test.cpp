// The contacts, summary and read-diagnostics commands through the real
// dispatcher: answers as the page reads them, missing sources and an
// encrypted backup before its unlock.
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

// Generates three backups from tree(), then asks about them through a HeadlessApplication, with
// on() giving the payload that names a folder. The first test reads the filled plain backup and
// compares whole JSON answers. The second keeps one application for its whole run, because its
// order matters: the locked answers are collected first, then the backup is unlocked, read and
// closed again.
class ContactsCommands : public qt::GeneratedBackupsSuite<ContactsCommands> {
public:
    static json tree()
    {
        // The locked backup holds contacts and messages, so an error from it can't come from
        // missing data. The empty one names neither a preset nor apps, which makes it the
        // missing-source case.
        return { { "backups",
            { { { "folder", "plain" }, { "preset", "plain" } },
                { { "folder", "locked" }, { "encryption", true },
                    { "apps", json::array({ { { "app", "addressbook" } }, { { "app", "sms" } } }) } },
                { { "folder", "empty" } } } } };
    }
};

TEST_F(ContactsCommands, AnswerAsThePageReadsThem)
{
    auto app = std::make_shared<shell::headless::HeadlessApplication>();
    auto contacts = call_command(app, "get_backup_contacts", on("plain"));
    // Stops here with the answer printed, since at(1) below would throw on an answer without a
    // list.
    ASSERT_TRUE(contacts.contains("ok")) << contacts;
    // The comparison covers the whole object, so an added or dropped field fails too, while key
    // order doesn't matter.
    EXPECT_EQ(contacts["ok"].at(1),
        json::parse(R"({"id": 1, "firstName": "Ayşe", "lastName": "Yılmaz", "fullName": "Ayşe Yılmaz",
          "organization": "", "phoneNumbers": ["+90 555 111 22 33"], "emails": ["ayse@example.com"]})"));

    // The contact's number meets the WhatsApp chat and the SMS conversation of it.
    auto summary = call_command(app, "get_unified_contact_summary", on("plain"));
    ASSERT_TRUE(summary.contains("ok")) << summary;
    json ayse;
    // Rows are found by the number without country code and spaces: "+90 555 111 22 33" becomes
    // "5551112233". With no such row, ayse stays null and the comparison below fails.
    for (const auto& row : summary["ok"])
        if (row["phoneNumber"] == "5551112233") ayse = row;
    EXPECT_EQ(ayse, json::parse(R"({"displayName": "Ayşe Yılmaz", "phoneNumber": "5551112233",
          "whatsappMessageCount": 3, "smsCount": 2, "appearsInContacts": true,
          "displayPhone": "+90 555 111 22 33"})"));

    // In each answer attempted equals parsed plus skipped, for example 6 = 6 + 0, so a silently
    // dropped row would show.
    const std::pair<const char*, const char*> diagnostics[] = {
        { "get_sms_read_diagnostics", R"({"attempted": 6, "parsed": 6, "skipped": 0, "warnings": []})" },
        { "get_contacts_read_diagnostics", R"({"attempted": 3, "parsed": 3, "skipped": 0, "warnings": []})" },
        { "get_whatsapp_read_diagnostics", R"({"attempted": 7, "parsed": 7, "skipped": 0, "warnings": []})" },
    };
    for (const auto& [command, answer] : diagnostics) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call_command(app, command, on("plain")), json({ { "ok", json::parse(answer) } }));
    }
}

// A locked encrypted backup is told as locked by every reader, never as a
// backup without the reader's database nor as an empty list.
TEST_F(ContactsCommands, AnswerMissingSourcesAndLockedBackups)
{
    const std::string locked = "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın.";
    auto app = std::make_shared<shell::headless::HeadlessApplication>();
    struct Case {
        const char* command;
        const char* folder;
        json answer;
    };
    // An empty backup is answered differently by each command: contacts and WhatsApp report their
    // missing source, while the summary succeeds with an empty list. A locked one gives the same
    // sentence everywhere.
    const Case cases[] = {
        { "get_backup_contacts", "empty", { { "err", "iPhone rehberi bu yedekte bulunamadı." } } },
        { "get_backup_contacts", "locked", { { "err", locked } } },
        { "get_unified_contact_summary", "empty", { { "ok", json::array() } } },
        { "get_unified_contact_summary", "locked", { { "err", locked } } },
        { "get_sms_read_diagnostics", "locked", { { "err", locked } } },
        { "get_contacts_read_diagnostics", "empty", { { "err", "iPhone rehberi bu yedekte bulunamadı." } } },
        { "get_whatsapp_read_diagnostics", "locked", { { "err", locked } } },
        { "get_whatsapp_read_diagnostics", "empty",
            { { "err", "SQLite dosyası bulunamadı: ChatStorage.sqlite" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.folder);
        // Uses call() instead of call_command(), because the error code is checked besides the
        // JSON.
        auto reply = quarnel::testing::call(app, c.command, on(c.folder));
        EXPECT_EQ(reply.json(), c.answer);
        // The page knows the locked backup by its code, not by the sentence.
        if (std::string_view(c.folder) == "locked") {
            EXPECT_EQ(reply.code, "BACKUP_LOCKED");
        }
    }
    EXPECT_EQ(call_command(app, "get_unified_contact_summary", json::object()),
        json({ { "err",
            "invalid args `backupPath` for command `get_unified_contact_summary`: command "
            "get_unified_contact_summary missing required key backupPath" } }));

    // Has to follow the table above, whose locked rows would no longer hold after it. It is an
    // ASSERT because the reads below depend on the unlock.
    ASSERT_EQ(call_command(app, "unlock_encrypted_backup",
                  { { "backupPath", on("locked")["backupPath"] }, { "password", "test-password" },
                      { "saveToKeychain", false } }),
        json({ { "ok", true } }));
    auto contacts = call_command(app, "get_backup_contacts", on("locked"));
    ASSERT_TRUE(contacts.contains("ok")) << contacts;
    // The same on("locked") payload that gave an error before now yields a list.
    EXPECT_EQ(contacts["ok"].size(), 3u);
    EXPECT_EQ(call_command(app, "close_decrypted_session", on("locked")), json({ { "ok", true } }));
}

} // namespace
