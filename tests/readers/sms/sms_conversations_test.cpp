// The conversation list, against generated databases.
#include "readers/sms/sms_conversations.h"
#include "sms_backups.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::readers::sms;
using namespace sms_test;
using nlohmann::json;

namespace {

json conversations_of(const std::string& folder)
{
    auto backup = open_backup(folder);
    auto conversations = read_sms_conversations(backup);
    if (!conversations) return json { { "err", conversations.error().text() } };
    return json::parse(to_json(*conversations).dump());
}

json conversation(const char* identifier, json display_name, bool group, const char* service, json text,
    json date, const char* formatted, int count, int unread)
{
    return { { "chatIdentifier", identifier }, { "displayName", display_name }, { "isGroup", group },
        { "service", service }, { "lastMessageText", text }, { "lastMessageDate", date },
        { "lastMessageDateFormatted", formatted }, { "messageCount", count }, { "unreadCount", unread } };
}

} // namespace

// Newest first by the raw date, undated last; the newest message's text comes
// from its archive when its text is empty; a newest message only in the WAL
// counts; blank names and services are replaced; conversations without an
// identifier are not listed, and one whose newest date is REAL lists without
// a date, with a warning, among the undated ones at the end (SQLite alone
// would sort it by the value it could not read).
TEST(SmsConversations, ListsTheConversationsOfAFullDatabase)
{
    WarningCapture warnings;
    json expected = json::array({
        conversation("+905551112233", nullptr, false, "SMS", "Yeni", 1'678'307'200'000,
            "2023-03-08 20:26:40 UTC", 6, 2),
        conversation("friend@example.com", "Arkadaşlar", true, "iMessage", "Son mesaj @Ali", 978'308'000'000,
            "2001-01-01 00:13:20 UTC", 8, 1),
        conversation("+905550001122", "  Ali  ", false, "SMS", "Selam", 978'307'220'000,
            "2001-01-01 00:00:20 UTC", 1, 1),
        conversation("+905559998877", nullptr, false, "iMessage", "yine", 978'307'215'000,
            "2001-01-01 00:00:15 UTC", 2, 2),
        conversation("+905559998877", nullptr, false, "SMS", "SMS tarafı", 978'307'210'000,
            "2001-01-01 00:00:10 UTC", 1, 1),
        conversation(
            "+905556667788", nullptr, false, "SMS", "8", 978'307'208'000, "2001-01-01 00:00:08 UTC", 8, 5),
        conversation("+905550003344", nullptr, false, "SMS", "Gerçel son", nullptr, "Unknown", 1, 1),
        conversation("bos@example.com", nullptr, false, "SMS", nullptr, nullptr, "Unknown", 0, 0),
    });
    EXPECT_EQ(conversations_of("main"), expected);
    EXPECT_EQ(warnings.lines(),
        std::vector<std::string> {
            "SMS konuşma satırı tarihi okunamadı: column 7 (last_date) holds REAL, not an integer" });
}

TEST(SmsConversations, AdaptsToMissingOptionalTablesAndColumns)
{
    // No chat_handle_join: no group. No attributedBody: the archive is not
    // read. No is_read: every received message counts as unread.
    EXPECT_EQ(conversations_of("bare"),
        json::array({ conversation(
            "grup", nullptr, false, "SMS", "Üç", 978'307'203'000, "2001-01-01 00:00:03 UTC", 3, 2) }));

    WarningCapture warnings;
    auto variant = conversations_of("variant");
    ASSERT_EQ(variant.size(), 1u) << variant.dump();
    EXPECT_EQ(variant[0]["chatIdentifier"], "+905550000001");
    EXPECT_EQ(warnings.lines(),
        std::vector<std::string> {
            "SMS konuşma satırı 0 atlandı: column 2 (display_name) holds INTEGER, not text" });
}
