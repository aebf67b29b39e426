// A conversation's windows read by position (its order and counts, then the
// window's records by key) against the windows of its whole list: byte for
// byte on the generated databases (archives, shared identifiers, unreadable
// rows, both attachment schemes), and on a database made here of equal
// dates spread over two chats of one identifier, undated messages, an
// invalid text and a date that is neither an integer nor NULL.
#include "backup/format/backup_sqlite.h"
#include "core/json.h"
#include "message_window_checks.h"
#include "readers/message_windows/kept_messages.h"
#include "readers/sms/sms_conversations.h"
#include "readers/sms/sms_database.h"
#include "readers/sms/sms_messages.h"
#include "sms_backups.h"
#include "temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace quarnel;
using namespace quarnel::readers::sms;
namespace windows = quarnel::readers::message_windows;
namespace qt = quarnel::testing;

namespace {

const windows::MessageRecordKeys keys { { "text", "senderId", "formattedDate" }, "text", "attachmentCount" };

// Every window of the whole conversation a page may ask, by position or from
// the whole list, the same; false when the positions cannot tell the order.
bool expect_same_windows(sqlite3* db, const std::string& identifier)
{
    SCOPED_TRACE(identifier);
    // The list itself is the records' list, whose attachments are read for
    // the whole conversation at once.
    EXPECT_EQ(read_sms_messages_json(db, identifier).value(),
        to_json(read_sms_messages(db, identifier).value())
            .dump(-1, ' ', false, Json::error_handler_t::replace));
    auto positions = read_sms_message_positions(db, identifier);
    EXPECT_TRUE(positions) << positions.error().text();
    if (!positions || !*positions) return false;
    auto whole = windows::KeptMessages::index(read_sms_messages_json(db, identifier).value(), keys);
    qt::expect_windows_as_the_whole(**positions, *whole, [&](std::span<const std::int64_t> rows) {
        return read_sms_message_records(db, identifier, **positions, rows);
    });
    return true;
}

} // namespace

TEST(SmsMessagePositions, WindowsByPositionAreTheWholeListsOnTheGeneratedDatabases)
{
    int by_position = 0;
    int whole_only = 0;
    for (const char* folder : { "main", "variant", "bare" }) {
        SCOPED_TRACE(folder);
        auto backup = sms_test::open_backup(folder);
        auto handle = open_sms_db(backup).value();
        auto conversations = read_sms_conversations(handle.db()).value();
        for (const auto& conversation : conversations)
            (expect_same_windows(handle.db(), conversation.chat_identifier) ? by_position : whole_only)++;
        // One that matches nothing: no messages, by position too.
        EXPECT_TRUE(expect_same_windows(handle.db(), "nobody"));
    }
    EXPECT_GT(by_position, 3);
    // The REAL date of main's first conversation leaves it to the whole list.
    EXPECT_GE(whole_only, 1);
}

TEST(SmsMessagePositions, EqualDatesKeepTheOrderTheStatementReadsThem)
{
    qt::TempHome home;
    std::filesystem::create_directories(home.tmp());
    auto file = home.tmp() / "sms.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    qt::exec_test_sql(db,
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT, date INTEGER, "
        "is_from_me INTEGER, service TEXT, handle_id INTEGER, attributedBody BLOB);"
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, chat_identifier TEXT);"
        "CREATE INDEX chat_idx ON chat(chat_identifier);"
        "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, "
        "message_id));"
        "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT);"
        "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, filename TEXT, mime_type TEXT, "
        "transfer_name TEXT);"
        "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);"
        "INSERT INTO handle (id) VALUES ('+905550000001');"
        "INSERT INTO chat (chat_identifier) VALUES ('+905550000001'), ('other'), ('+905550000001');");
    // 3,000 messages over ten dates, in both chats of the identifier (and a
    // third), some undated, some unreadable (a service that is a number), an
    // invalid text, one in seven with attachments.
    qt::exec_test_sql(db, "BEGIN");
    for (int i = 1; i <= 3000; ++i) {
        std::string date = i % 97 == 0 ? "NULL" : std::to_string((i * 7919) % 10);
        std::string service = i % 211 == 0 ? "5" : i % 2 ? "'iMessage'" : "'SMS'";
        std::string text = i % 301 == 0 ? "CAST(X'C3FF41' AS TEXT)" : fmt::format("'ileti {} \"İ\"'", i);
        qt::exec_test_sql(db,
            fmt::format("INSERT INTO message VALUES ({}, {}, {}, {}, {}, {}, NULL)", i, text, date,
                i % 3 == 0, service, i % 5 == 0 ? "NULL" : "1"));
        qt::exec_test_sql(db,
            fmt::format("INSERT INTO chat_message_join VALUES ({}, {})",
                i % 3 == 0  ? 2
                    : i % 2 ? 1
                            : 3,
                i));
        // Some in both chats of the identifier: listed twice.
        if (i % 11 == 0 && i % 3 != 0)
            qt::exec_test_sql(
                db, fmt::format("INSERT INTO chat_message_join VALUES ({}, {})", i % 2 ? 3 : 1, i));
        // Two attachments, joined in the reverse of their order.
        if (i % 7 == 0) {
            qt::exec_test_sql(db,
                fmt::format(
                    "INSERT INTO attachment (filename, mime_type) VALUES ('f{}.jpg', 'image/jpeg')", i));
            qt::exec_test_sql(
                db, fmt::format("INSERT INTO attachment (filename, mime_type) VALUES ('g{}.pdf', NULL)", i));
            for (const char* name : { "g{}.pdf", "f{}.jpg" })
                qt::exec_test_sql(db,
                    fmt::format("INSERT INTO message_attachment_join VALUES ({}, (SELECT ROWID FROM "
                                "attachment WHERE filename = '{}'))",
                        i, fmt::format(fmt::runtime(name), i)));
        }
    }
    qt::exec_test_sql(db, "COMMIT; ANALYZE;");
    EXPECT_TRUE(expect_same_windows(db, "+905550000001"));
    EXPECT_TRUE(expect_same_windows(db, "other"));
    // With the join's index a message's attachments come in its order.
    qt::exec_test_sql(
        db, "CREATE UNIQUE INDEX join_idx ON message_attachment_join (message_id, attachment_id)");
    EXPECT_TRUE(expect_same_windows(db, "+905550000001"));
    // A date SQLite orders among numbers by its value and a text date after
    // them: left to the whole list.
    for (const char* date : { "2.5", "'soon'" }) {
        qt::exec_test_sql(db, fmt::format("UPDATE message SET date = {} WHERE ROWID = 10", date));
        auto positions = read_sms_message_positions(db, "+905550000001");
        ASSERT_TRUE(positions);
        EXPECT_FALSE(*positions);
    }
    sqlite3_close(db);
}
