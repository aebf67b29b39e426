// Opening the Messages database of a backup and checking its schema.
#include "readers/sms/sms_conversations.h"
#include "readers/sms/sms_database.h"
#include "readers/sms/sms_messages.h"
#include "sms_backups.h"

#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::readers::sms;
using namespace sms_test;
namespace qt = quarnel::testing;

TEST(SmsDatabase, OpensUnderTheHomeDomainOrADomainNamedForMessages)
{
    for (const char* folder : { "main", "sms-domain" }) {
        SCOPED_TRACE(folder);
        auto backup = open_backup(folder);
        auto handle = open_sms_db(backup);
        ASSERT_TRUE(handle) << handle.error().text();
        auto columns = sms_table_columns(handle->db(), "chat");
        ASSERT_TRUE(columns) << columns.error().text();
        EXPECT_TRUE(columns->contains("chat_identifier"));
    }
    auto backup = open_backup("no-sms");
    auto handle = open_sms_db(backup);
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error().text(), "Bu yedekte Mesajlar veritabanı (sms.db) bulunamadı.");
}

TEST(SmsDatabase, ProbesAndRequiresColumns)
{
    auto backup = open_backup("main");
    auto handle = QZ_MUST(open_sms_db(backup));
    auto quoted = sms_table_columns(handle.db(), "cha\"t");
    ASSERT_TRUE(quoted) << quoted.error().text();
    EXPECT_TRUE(quoted->contains("display_name"));
    auto missing_table = sms_table_columns(handle.db(), "no_such_table");
    ASSERT_TRUE(missing_table) << missing_table.error().text();
    EXPECT_TRUE(missing_table->empty());

    constexpr std::string_view required[] = { "ROWID", "nope", "text", "absent" };
    auto checked = require_sms_columns(handle.db(), "message", required);
    ASSERT_FALSE(checked);
    EXPECT_EQ(
        checked.error().text(), "SMS şeması desteklenmiyor; message tablosunda eksik sütunlar: nope, absent");
}

// Each reader checks its tables in its own order and names the first one
// that lacks a required column; iOS 5 kept conversations without a chat
// table, and such a database is refused.
TEST(SmsDatabase, RefusesDatabasesWithoutTheRequiredColumns)
{
    struct Case {
        const char* folder;
        const char* conversations_error;
        const char* messages_error;
    };
    const Case cases[] = {
        { "missing-columns", "SMS şeması desteklenmiyor; chat tablosunda eksik sütunlar: chat_identifier",
            "SMS şeması desteklenmiyor; message tablosunda eksik sütunlar: date, service" },
        { "ios5", "SMS şeması desteklenmiyor; chat tablosunda eksik sütunlar: chat_identifier",
            "SMS şeması desteklenmiyor; message tablosunda eksik sütunlar: is_from_me, service" },
        { "garbage", "SMS şeması okunamadı: file is not a database",
            "SMS şeması okunamadı: file is not a database" },
        { "no-sms", "Bu yedekte Mesajlar veritabanı (sms.db) bulunamadı.",
            "Bu yedekte Mesajlar veritabanı (sms.db) bulunamadı." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto backup = open_backup(c.folder);
        auto conversations = read_sms_conversations(backup);
        ASSERT_FALSE(conversations);
        EXPECT_EQ(conversations.error().text(), c.conversations_error);
        auto messages = read_sms_messages(backup, "+905551112233");
        ASSERT_FALSE(messages);
        EXPECT_EQ(messages.error().text(), c.messages_error);
        // Each failure names its store for the page, by its kind.
        const ErrorCode kind
            = std::string_view(c.folder) == "no-sms" ? ErrorCode::StoreMissing : ErrorCode::StoreUnreadable;
        for (const CommandError* error : { &conversations.error(), &messages.error() }) {
            EXPECT_EQ(error->code(), kind);
            EXPECT_EQ(error->param("store"), "sms");
        }
    }
}

// A database whose pages cannot be read and a copy that cannot be made answer
// what went wrong, never an empty list or a missing database.
TEST(SmsDatabase, AnswersACorruptPageAndAFailedCopyAsTheyAre)
{
    {
        auto backup = open_backup("corrupt-page");
        auto conversations = read_sms_conversations(backup);
        ASSERT_FALSE(conversations);
        EXPECT_TRUE(conversations.error().text().starts_with("Sorgu başarısız: "))
            << conversations.error().text();
        EXPECT_NE(conversations.error().text().find("malformed"), std::string::npos)
            << conversations.error().text();
        EXPECT_EQ(conversations.error().code(), ErrorCode::StoreUnreadable);
        auto messages = read_sms_messages(backup, "+905550000009");
        ASSERT_FALSE(messages);
        EXPECT_NE(messages.error().text().find("malformed"), std::string::npos) << messages.error().text();
    }

    // "main" holds a -wal, so it is read from a copy; the temporary folder
    // lies under a regular file, where no folder can be made.
    auto backup = open_backup("main");
    qt::TempHome home;
    auto blocker = home.root() / "not-a-folder";
    qt::write_file(blocker, "x");
    home.set_env("TMPDIR", (blocker / "tmp").string());
    auto conversations = read_sms_conversations(backup);
    ASSERT_FALSE(conversations);
    EXPECT_EQ(
        conversations.error().text(), "SQLite scratch klasörü oluşturulamadı: Not a directory (os error 20)");
}
