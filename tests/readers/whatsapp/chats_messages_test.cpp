// Chats and messages as the page receives them, from generated stores.
#include "readers/whatsapp/chats.h"
#include "readers/whatsapp/messages.h"
#include "whatsapp_backups.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::readers::whatsapp;
using namespace whatsapp_test;

namespace {

constexpr const char* ayse = "905551112233@s.whatsapp.net";
constexpr const char* group = "120363012345678901@g.us";

TEST(WhatsAppChats, ListsChatsNewestFirst)
{
    auto chats = read_whatsapp_chats(opened("standard"), WhatsAppAccountType::Standard);
    ASSERT_TRUE(chats) << chats.error().text();
    // The chat whose unread count is a floating-point value is left out;
    // sessions without a JID are not chats.
    const std::vector<WhatsAppChat> expected = {
        { "905550001122@s.whatsapp.net", "+905550001122", "905550001122", false, 0, 1678507200000,
            "2023-03-11 04:00:00 UTC", 1, "" },
        { group, group, std::nullopt, true, 0, 1678407260000, "2023-03-10 00:14:20 UTC", 3, "Ben de" },
        { ayse, "  Ayşe  ", "905551112233", false, 2, 1678307750000, "2023-03-08 20:35:50 UTC", 12, "" },
        { "status@broadcast", "status@broadcast", std::nullopt, false, 0, 1677307200000,
            "2023-02-25 06:40:00 UTC", 0, std::nullopt },
        { "905550003344@s.whatsapp.net", "+905550003344", "905550003344", false, 0, std::nullopt, "Unknown",
            0, std::nullopt },
    };
    ASSERT_EQ(chats->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].jid);
        EXPECT_EQ(to_json((*chats)[i]), to_json(expected[i]));
    }
}

TEST(WhatsAppChats, ReadsStoresOfOtherSchemas)
{
    auto chats = read_whatsapp_chats(opened("old-schema"), WhatsAppAccountType::Any);
    ASSERT_TRUE(chats) << chats.error().text();
    ASSERT_EQ(chats->size(), 1u);
    EXPECT_EQ((*chats)[0].last_message_text, std::nullopt); // the store has no ZTEXT

    struct Case {
        const char* backup;
        const char* error;
    };
    const Case failing[] = {
        { "no-counter", "WhatsApp şeması desteklenmiyor; eksik sütunlar: ZMESSAGECOUNTER" },
        { "no-name-unread", "WhatsApp şeması desteklenmiyor; eksik sütunlar: ZPARTNERNAME, ZUNREADCOUNT" },
        { "none", "SQLite dosyası bulunamadı: ChatStorage.sqlite" },
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.backup);
        auto failed = read_whatsapp_chats(opened(c.backup), WhatsAppAccountType::Any);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text(), c.error);
    }
}

TEST(WhatsAppMessages, ReadsAChatInDateOrder)
{
    auto messages = read_whatsapp_messages(opened("standard"), ayse, WhatsAppAccountType::Standard);
    ASSERT_TRUE(messages) << messages.error().text();
    struct Expected {
        std::int64_t id;
        std::optional<std::string> text;
        std::optional<std::int64_t> timestamp;
        const char* date;
        bool from_me;
        std::int64_t status;
        std::int64_t type;
        const char* type_name;
        std::optional<std::string> sender;
    };
    // An undated message comes first; placeholders stand for media without text.
    const Expected expected[] = {
        { 5, "[Media (4)]", std::nullopt, "Unknown", false, 0, 4, "Media (4)", std::nullopt },
        { 1, "Merhaba", 1678307200000, "2023-03-08 20:26:40 UTC", false, 0, 0, "Text", ayse },
        { 2, "=SUM(A1) \"tırnak\"\nyeni satır\rCR", 1678307260500, "2023-03-08 20:27:40 UTC", true, 8, 0,
            "Text", std::nullopt },
        { 3, "[Photo]", 1678307320000, "2023-03-08 20:28:40 UTC", false, 0, 1, "Photo", std::nullopt },
        { 4, "[Audio/Voice]", 1678307380000, "2023-03-08 20:29:40 UTC", false, 0, 3, "Audio/Voice",
            std::nullopt },
        { 6, "altyazı", 1678307440000, "2023-03-08 20:30:40 UTC", false, 0, 1, "Photo", std::nullopt },
        { 7, std::nullopt, 1678307500000, "2023-03-08 20:31:40 UTC", false, 0, -1, "Media (-1)",
            std::nullopt },
        { 8, std::nullopt, 1678307560000, "2023-03-08 20:32:40 UTC", false, 0, 0, "Text", std::nullopt },
        { 9, "[Audio/Voice]", 1678307620000, "2023-03-08 20:33:40 UTC", false, 0, 3, "Audio/Voice",
            std::nullopt },
        { 10, "[Photo]", 1678307680000, "2023-03-08 20:34:40 UTC", false, 0, 1, "Photo", std::nullopt },
        { 11, "[Video]", 1678307740000, "2023-03-08 20:35:40 UTC", false, 0, 2, "Video", std::nullopt },
        { 12, "[Document]", 1678307750000, "2023-03-08 20:35:50 UTC", false, 0, 8, "Document", std::nullopt },
    };
    ASSERT_EQ(messages->size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        const auto& m = (*messages)[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(m.id, e.id);
        EXPECT_EQ(m.chat_jid, ayse);
        EXPECT_EQ(m.text, e.text);
        EXPECT_EQ(m.timestamp, e.timestamp);
        EXPECT_EQ(m.formatted_date, e.date);
        EXPECT_EQ(m.is_from_me, e.from_me);
        EXPECT_EQ(m.status, e.status);
        EXPECT_EQ(m.media_type, e.type);
        EXPECT_EQ(m.media_type_name, e.type_name);
        EXPECT_EQ(m.sender_name, e.sender);
    }
}

// In a group, ZFROMJID of an incoming message is the group itself: the
// sender is the message's member, by name where the store has one.
TEST(WhatsAppMessages, NamesGroupSendersByTheirMemberRow)
{
    auto messages = read_whatsapp_messages(opened("standard"), group, WhatsAppAccountType::Any);
    ASSERT_TRUE(messages) << messages.error().text();
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_EQ((*messages)[0].sender_name, "Mehmet");
    EXPECT_EQ((*messages)[1].sender_name, "905557778899@s.whatsapp.net");
    EXPECT_EQ((*messages)[2].sender_name, std::nullopt);
    EXPECT_TRUE((*messages)[2].is_from_me);
}

TEST(WhatsAppMessages, FollowsTheSchema)
{
    // No ZTEXT, ZFROMJID or ZMESSAGESTATUS: status from ZSTATUS, no texts, no senders.
    auto old = read_whatsapp_messages(opened("old-schema"), ayse, WhatsAppAccountType::Any);
    ASSERT_TRUE(old) << old.error().text();
    ASSERT_EQ(old->size(), 2u);
    EXPECT_EQ((*old)[0].formatted_date, "2000-12-31 23:59:58 UTC");
    EXPECT_EQ((*old)[0].text, "[Photo]");
    EXPECT_EQ((*old)[0].status, 6);
    EXPECT_EQ((*old)[1].text, std::nullopt);
    EXPECT_EQ((*old)[1].status, 5);
    EXPECT_EQ((*old)[1].sender_name, std::nullopt);

    auto both = read_whatsapp_messages(opened("both-status"), ayse, WhatsAppAccountType::Any);
    ASSERT_TRUE(both) << both.error().text();
    ASSERT_EQ(both->size(), 1u);
    EXPECT_EQ((*both)[0].status, 4); // ZMESSAGESTATUS wins over ZSTATUS

    auto none = read_whatsapp_messages(opened("standard"), "nobody@s.whatsapp.net", WhatsAppAccountType::Any);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_TRUE(none->empty());

    auto missing = read_whatsapp_messages(opened("no-from-me"), ayse, WhatsAppAccountType::Any);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "WhatsApp şeması desteklenmiyor; eksik sütunlar: ZISFROMME");
}

// A chat whose date cannot be read is undated, and undated chats come after
// the dated ones (SQLite alone sorts a text above every number).
TEST(WhatsAppChats, UnreadableDatesSortWithTheUndated)
{
    auto chats = read_whatsapp_chats(opened("unreadable-date"), WhatsAppAccountType::Any);
    ASSERT_TRUE(chats) << chats.error().text();
    std::vector<std::string> names;
    for (const auto& chat : *chats)
        names.push_back(chat.name);
    EXPECT_EQ(names, (std::vector<std::string> { "Yeni", "Eski", "Tarihi metin", "Tarihsiz" }));
}

// Rows committed only into the "-wal" companion are part of the store.
TEST(WhatsAppMessages, ReadsRowsThatLiveOnlyInTheWal)
{
    auto backup = opened("wal");
    auto chats = read_whatsapp_chats(backup, WhatsAppAccountType::Standard);
    ASSERT_TRUE(chats) << chats.error().text();
    ASSERT_EQ(chats->size(), 2u);
    EXPECT_EQ((*chats)[0].name, "WAL chat");
    auto messages
        = read_whatsapp_messages(backup, "905551112233@s.whatsapp.net", WhatsAppAccountType::Standard);
    ASSERT_TRUE(messages) << messages.error().text();
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ((*messages)[1].text, "only in the WAL");
}

// As a real store holds them: group events (type 6, the event in
// ZGROUPEVENTTYPE) and a system row (type 10) without a subtype, which
// keeps its type's plain name, without text; a date stored as text loses
// only itself.
TEST(WhatsAppMessages, NamesSystemMessagesAndKeepsRowsWithUnreadableDates)
{
    auto backup = opened("system-messages");
    auto chats = read_whatsapp_chats(backup, WhatsAppAccountType::Standard);
    ASSERT_TRUE(chats) << chats.error().text();
    ASSERT_EQ(chats->size(), 1u);
    EXPECT_EQ(chats->front().name, "Aile");
    EXPECT_EQ(chats->front().last_message_date, std::nullopt);
    EXPECT_EQ(chats->front().last_message_date_formatted, "Unknown");

    auto messages = read_whatsapp_messages(backup, "120363000000000001@g.us", WhatsAppAccountType::Standard);
    ASSERT_TRUE(messages) << messages.error().text();
    std::vector<std::string> texts, names;
    for (const auto& message : *messages) {
        texts.push_back(message.text.value_or("(none)"));
        names.push_back(message.media_type_name);
    }
    EXPECT_EQ(texts,
        (std::vector<std::string> { "[Group event]", "[Group event]", "Merhaba", "[Media (10)]", "yarın" }));
    EXPECT_EQ(
        names, (std::vector<std::string> { "Group event", "Group event", "Text", "Media (10)", "Text" }));
    ASSERT_EQ(messages->size(), 5u);
    EXPECT_EQ(messages->back().timestamp, std::nullopt);
    EXPECT_EQ(messages->back().formatted_date, "Unknown");
}

// System rows (type 10) of each subtype, as an iOS 15 store holds them:
// subtype 2, the end-to-end encryption notice, is each chat's first row (of
// a contact's chat and of a group's alike); a subtype no store has shown
// (1, 3, 6, 11), none, or one that is not a number keeps the type's plain
// name. A group event (type 6) is one whatever its subtype.
TEST(WhatsAppMessages, NamesSystemRowsByTheirSubtype)
{
    auto backup = opened("system-rows");
    struct Case {
        const char* jid;
        std::vector<std::pair<std::string, std::string>> rows; // name, text
    };
    const Case cases[] = {
        { "905556667788@s.whatsapp.net",
            {
                { "End-to-end encryption notice", "[End-to-end encryption notice]" },
                { "Text", "Selam" },
                { "Media (10)", "[Media (10)]" },
                { "Media (10)", "[Media (10)]" },
                { "Media (10)", "[Media (10)]" },
                { "Media (10)", "[Media (10)]" },
                { "Media (10)", "[Media (10)]" },
                { "Media (10)", "[Media (10)]" },
                { "Group event", "[Group event]" },
            } },
        { "120363000000000002@g.us",
            {
                { "End-to-end encryption notice", "[End-to-end encryption notice]" },
                { "Group event", "[Group event]" },
                { "Text", "Hoş geldiniz" },
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jid);
        auto messages = QZ_MUST(read_whatsapp_messages(backup, c.jid, WhatsAppAccountType::Standard));
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& message : messages)
            rows.emplace_back(message.media_type_name, message.text.value_or("(none)"));
        EXPECT_EQ(rows, c.rows);
    }
    const std::tuple<std::int64_t, std::optional<std::int64_t>, const char*> names[]
        = { { 10, 2, "End-to-end encryption notice" }, { 10, 1, "Media (10)" },
              { 10, std::nullopt, "Media (10)" }, { 6, 2, "Group event" }, { 0, 2, "Text" },
              { 1, 2, "Photo" } };
    for (const auto& [type, subtype, name] : names)
        EXPECT_EQ(whatsapp_message_type_name(type, subtype), name);
}

// The list written straight from the rows is the encoding of its records.
TEST(WhatsAppMessages, WritesTheListAsItsRecordsEncode)
{
    for (const char* folder :
        { "standard", "system-messages", "system-rows", "wal", "old-schema", "both-status" }) {
        SCOPED_TRACE(folder);
        auto backup = opened(folder);
        for (const auto& chat : QZ_MUST(read_whatsapp_chats(backup, WhatsAppAccountType::Any))) {
            SCOPED_TRACE(chat.jid);
            Json records = Json::array();
            for (const auto& message :
                QZ_MUST(read_whatsapp_messages(backup, chat.jid, WhatsAppAccountType::Any)))
                records.push_back(to_json(message));
            EXPECT_EQ(QZ_MUST(read_whatsapp_messages_json(backup, chat.jid, WhatsAppAccountType::Any)),
                records.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    }
}

TEST(WhatsAppMessages, NamesMediaTypes)
{
    const std::pair<std::int64_t, const char*> cases[] = { { 0, "Text" }, { 1, "Photo" }, { 2, "Video" },
        { 3, "Audio/Voice" }, { 4, "Media (4)" }, { 5, "Location" }, { 6, "Group event" }, { 8, "Document" },
        { 10, "Media (10)" }, { 15, "Sticker" }, { -1, "Media (-1)" } };
    for (const auto& [type, name] : cases)
        EXPECT_EQ(whatsapp_media_type_name(type), name);
}

} // namespace
