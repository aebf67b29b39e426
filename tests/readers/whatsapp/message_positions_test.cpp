// A chat's windows read by position (its order and counts, then the
// window's records by rowid) against the windows of its whole list: byte for
// byte on the generated stores (schemas, group senders, system rows,
// unreadable dates, rows only in the WAL), and on a store made here of equal
// dates, undated rows, integer and real dates side by side and a date that
// is text.
#include "core/sqlite.h"
#include "message_window_checks.h"
#include "readers/message_windows/kept_messages.h"
#include "readers/whatsapp/chat_store.h"
#include "readers/whatsapp/chats.h"
#include "readers/whatsapp/messages.h"
#include "temp_home.h"
#include "whatsapp_backups.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace quarnel;
using namespace quarnel::readers::whatsapp;
namespace windows = quarnel::readers::message_windows;
namespace qt = quarnel::testing;
using backup::raw::WhatsAppAccountType;

namespace {

const windows::MessageRecordKeys keys { { "text", "senderName", "formattedDate" }, "text", "mediaType" };

// Every window of the whole chat a page may ask, by position or from the
// whole list, the same; false when the positions cannot tell the order.
bool expect_same_windows(sqlite3* db, const std::string& jid)
{
    SCOPED_TRACE(jid);
    auto positions = read_whatsapp_message_positions(db, jid, keys);
    EXPECT_TRUE(positions) << positions.error().text();
    if (!positions || !*positions) return false;
    auto whole = windows::KeptMessages::index(read_whatsapp_messages_json(db, jid).value(), keys);
    qt::expect_windows_as_the_whole(**positions, *whole,
        [&](std::span<const std::int64_t> rows) { return read_whatsapp_message_records(db, jid, rows); });
    return true;
}

} // namespace

TEST(WhatsAppMessagePositions, WindowsByPositionAreTheWholeListsOnTheGeneratedStores)
{
    int by_position = 0;
    for (const char* folder :
        { "standard", "system-messages", "unreadable-date", "wal", "old-schema", "both-status" }) {
        SCOPED_TRACE(folder);
        auto backup = whatsapp_test::opened(folder);
        auto store = open_whatsapp_chat_storage(backup, WhatsAppAccountType::Standard).value();
        auto chats = read_whatsapp_chats(store.db()).value();
        for (const auto& chat : chats)
            by_position += expect_same_windows(store.db(), chat.jid) ? 1 : 0;
        EXPECT_TRUE(expect_same_windows(store.db(), "nobody@s.whatsapp.net"));
    }
    EXPECT_GT(by_position, 5);
    // A store the list refuses is refused by position in the same words.
    auto backup = whatsapp_test::opened("no-from-me");
    auto store = open_whatsapp_chat_storage(backup, WhatsAppAccountType::Standard).value();
    auto refused = read_whatsapp_message_positions(store.db(), "905551112233@s.whatsapp.net", keys);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
        read_whatsapp_messages_json(store.db(), "905551112233@s.whatsapp.net").error().text());
}

TEST(WhatsAppMessagePositions, EqualDatesKeepTheOrderTheStatementReadsThem)
{
    qt::TempHome home;
    std::filesystem::create_directories(home.tmp());
    auto file = home.tmp() / "ChatStorage.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    qt::exec_test_sql(db,
        "CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, ZCONTACTJID VARCHAR);"
        "CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZCHATSESSION INTEGER, ZTEXT VARCHAR, "
        "ZMESSAGEDATE TIMESTAMP, ZISFROMME INTEGER, ZMESSAGETYPE INTEGER, ZFROMJID VARCHAR);"
        "CREATE INDEX ZWAMESSAGE_ZCHATSESSION_INDEX ON ZWAMESSAGE (ZCHATSESSION);"
        "INSERT INTO ZWACHATSESSION VALUES (1, 'a@s.whatsapp.net'), (2, 'b@s.whatsapp.net');");
    // 2,000 messages over eight dates (integers and the same values as
    // reals), some undated, some unreadable (a sender that is a blob), some
    // media without a text, in rowids out of their date order.
    qt::exec_test_sql(db, "BEGIN");
    for (int i = 1; i <= 2000; ++i) {
        int value = (i * 7919) % 8;
        std::string date = i % 89 == 0 ? "NULL" : i % 2 ? std::to_string(value) : fmt::format("{}.0", value);
        std::string text = i % 5 == 0 ? "NULL" : fmt::format("'ileti {} \"ÖDENDİ\"'", i);
        qt::exec_test_sql(db,
            fmt::format("INSERT INTO ZWAMESSAGE VALUES ({}, {}, {}, {}, {}, {}, {})", (i * 37) % 2003 + 1,
                i % 3 ? 1 : 2, text, date, i % 2, i % 5 == 0 ? 1 : 0, i % 173 == 0 ? "X'00'" : "'x@s'"));
    }
    qt::exec_test_sql(db, "COMMIT");
    EXPECT_TRUE(expect_same_windows(db, "a@s.whatsapp.net"));
    EXPECT_TRUE(expect_same_windows(db, "b@s.whatsapp.net"));
    // A date stored as text sorts after every number: left to the whole list.
    qt::exec_test_sql(db,
        "UPDATE ZWAMESSAGE SET ZMESSAGEDATE = 'soon' WHERE ZCHATSESSION = 1 AND rowid = "
        "(SELECT min(rowid) FROM ZWAMESSAGE WHERE ZCHATSESSION = 1)");
    auto positions = read_whatsapp_message_positions(db, "a@s.whatsapp.net", keys);
    ASSERT_TRUE(positions);
    EXPECT_FALSE(*positions);
    sqlite3_close(db);
}

// A message past the readers' length limit: the windows by position read it
// cut and marked, as the whole list does, and every other message as it is.
TEST(WhatsAppMessagePositions, AnOversizedMessageIsReadCutByPositionToo)
{
    qt::TempHome home;
    std::filesystem::create_directories(home.tmp());
    auto file = home.tmp() / "ChatStorage.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    qt::exec_test_sql(db,
        "CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, ZCONTACTJID VARCHAR);"
        "CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZCHATSESSION INTEGER, ZTEXT VARCHAR, "
        "ZMESSAGEDATE TIMESTAMP, ZISFROMME INTEGER, ZMESSAGETYPE INTEGER, ZFROMJID VARCHAR);"
        "INSERT INTO ZWACHATSESSION VALUES (1, 'a@s.whatsapp.net');"
        "INSERT INTO ZWAMESSAGE VALUES (1, 1, 'önce', 1, 0, 0, 'x@s'), (3, 1, 'sonra', 3, 1, 0, 'x@s');");
    qt::exec_test_sql(db,
        fmt::format(
            "INSERT INTO ZWAMESSAGE VALUES (2, 1, printf('%.*c', {}, 'u'), 2, 0, 0, 'x@s')", 65 << 20));
    core::limit_backup_connection(db);
    auto positions = read_whatsapp_message_positions(db, "a@s.whatsapp.net", keys);
    ASSERT_TRUE(positions) << positions.error().text();
    ASSERT_TRUE(*positions);
    EXPECT_EQ((*positions)->keys, (std::vector<std::int64_t> { 1, 2, 3 }));
    EXPECT_TRUE(expect_same_windows(db, "a@s.whatsapp.net"));
    auto records = read_whatsapp_message_records(db, "a@s.whatsapp.net", (*positions)->keys);
    ASSERT_TRUE(records) << records.error().text();
    auto listed = nlohmann::json::parse("[" + *records + "]");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["text"], "önce");
    auto cut = listed[1]["text"].get<std::string>();
    EXPECT_EQ(cut, std::string(core::oversized_value_kept_bytes, 'u') + "\u2026");
    EXPECT_EQ(listed[2]["text"], "sonra");
    sqlite3_close(db);
}
