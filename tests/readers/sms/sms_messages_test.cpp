// The messages of one conversation, against generated databases.
#include "readers/sms/sms_conversations.h"
#include "readers/sms/sms_messages.h"
#include "sms_backups.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::readers::sms;
using namespace sms_test;
using nlohmann::json;

namespace {

json messages_of(const std::string& folder, const std::string& identifier)
{
    auto backup = open_backup(folder);
    auto messages = read_sms_messages(backup, identifier);
    if (!messages) return json { { "err", messages.error().text() } };
    return json::parse(to_json(*messages).dump());
}

// One field of every message, in order.
json column(const json& messages, const char* key)
{
    json values = json::array();
    for (const auto& message : messages)
        values.push_back(message.at(key));
    return values;
}

json attachment(json filename, json mime_type, json transfer_name)
{
    return { { "filename", filename }, { "mimeType", mime_type }, { "transferName", transfer_name } };
}

} // namespace

// Ascending by the raw date (undated first, and 50,000,000,000 seconds before
// 50,000,000,001 nanoseconds); the REAL date's message stays, without a
// date, with a warning.
TEST(SmsMessages, ReadsAConversationInDateOrder)
{
    WarningCapture warnings;
    json expected = json::array();
    auto message
        = [&](int id, const char* text, json timestamp, const char* formatted, bool from_me, json sender) {
              expected.push_back({ { "id", id }, { "chatIdentifier", "+905551112233" }, { "text", text },
                  { "timestamp", timestamp }, { "formattedDate", formatted }, { "isFromMe", from_me },
                  { "isImessage", false }, { "service", "SMS" }, { "senderId", sender },
                  { "textStatus", "decoded" }, { "attachmentCount", 0 }, { "attachments", json::array() } });
          };
    message(2, "Tarihsiz", nullptr, "Unknown", false, "+905551112233");
    message(1, "Merhaba", 978'307'200'000, "2001-01-01 00:00:00 UTC", false, "+905551112233");
    message(6, "Gerçel", nullptr, "Unknown", false, "+905551112233");
    message(3, "Çok ileri", 50'978'307'200'000, "3585-06-09 16:53:20 UTC", true, nullptr);
    message(4, "Elli saniye", 978'307'250'000, "2001-01-01 00:00:50 UTC", false, "+905551112233");
    message(5, "Yeni", 1'678'307'200'000, "2023-03-08 20:26:40 UTC", false, "+905551112233");
    EXPECT_EQ(messages_of("main", "+905551112233"), expected);
    EXPECT_EQ(warnings.lines(),
        std::vector<std::string> {
            "SMS mesaj satırı tarihi okunamadı: column 3 (date) holds REAL, not an integer" });
}

// Texts from the text column (a single space is a text; invalid UTF-8 is
// replaced) or from archives as devices write them: several runs, mutable
// classes, lengths of one, two and four bytes.
TEST(SmsMessages, TakesTheTextFromTheColumnOrTheArchive)
{
    auto messages = messages_of("main", "friend@example.com");
    ASSERT_TRUE(messages.is_array()) << messages.dump();
    json texts = json::array({ " ", "Bak \uFFFC", nullptr });
    for (const auto& [name, text] : long_texts())
        texts.push_back(text);
    texts.push_back("H\uFFFD\uFFFD!");
    texts.push_back("Son mesaj @Ali");
    EXPECT_EQ(column(messages, "text"), texts);
    EXPECT_EQ(column(messages, "textStatus"),
        json({ "decoded", "attributedBodyFallback", "empty", "attributedBodyFallback",
            "attributedBodyFallback", "attributedBodyFallback", "decoded", "attributedBodyFallback" }));

    // Without the attributedBody column an empty text stays empty.
    auto bare = messages_of("bare", "grup");
    EXPECT_EQ(column(bare, "text"), json({ nullptr, "İki", "Üç" }));
    EXPECT_EQ(column(bare, "textStatus"), json({ "empty", "decoded", "decoded" }));
}

TEST(SmsMessages, ReportsServiceDirectionAndSender)
{
    auto messages = messages_of("main", "+905556667788");
    EXPECT_EQ(column(messages, "isImessage"), json({ true, true, false, false, false, false, false, false }));
    EXPECT_EQ(column(messages, "service"),
        json({ "imessage", "IMESSAGE", " iMessage", "SMS", "SMS", "SMS", "SMS", "SMS" }));
    EXPECT_EQ(column(messages, "isFromMe"), json({ false, false, false, false, false, false, false, true }));
    json sender = json::array();
    for (int i = 0; i < 7; ++i)
        sender.push_back("+905556667788");
    sender.push_back(nullptr);
    EXPECT_EQ(column(messages, "senderId"), sender);

    // Two conversations with one identifier come back together.
    auto shared = messages_of("main", "+905559998877");
    EXPECT_EQ(column(shared, "text"), json({ "iMessage tarafı", "SMS tarafı", "yine" }));
    EXPECT_EQ(column(shared, "isImessage"), json({ true, false, true }));
    EXPECT_EQ(messages_of("main", "+900000000000"), json::array());
}

// Under either column-name scheme, in the join table's order; a join row
// without a message belongs to no conversation and does not fail the read.
TEST(SmsMessages, DescribesAttachmentsUnderEitherScheme)
{
    WarningCapture warnings;
    auto main = messages_of("main", "friend@example.com");
    ASSERT_TRUE(main.is_array()) << main.dump();
    EXPECT_EQ(column(main, "attachmentCount"), json({ 0, 2, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(main[1]["attachments"],
        json({ attachment("~/Library/SMS/Attachments/ab/01/IMG_0001.HEIC", "image/heic", "IMG_0001.HEIC"),
            attachment("~/Library/SMS/Attachments/cd/02/kisi.vcf", "text/vcard", "kişi.vcf") }));
    EXPECT_TRUE(warnings.lines().empty());

    auto variant = messages_of("variant", "+905550000001");
    ASSERT_EQ(variant.size(), 1u) << variant.dump();
    EXPECT_EQ(variant[0]["attachments"],
        json({ attachment("~/Library/SMS/Attachments/01/a.jpg", "image/jpeg", nullptr),
            attachment("~/Library/SMS/Attachments/02/b.jpg", "image/jpeg", nullptr) }));

    // Without the attachment tables messages come back without attachments.
    EXPECT_EQ(column(messages_of("bare", "grup"), "attachmentCount"), json({ 0, 0, 0 }));
}

// The list written straight from the rows is the encoding of its records.
TEST(SmsMessages, WritesTheListAsItsRecordsEncode)
{
    for (const char* folder : { "main", "variant", "bare", "sms-domain" }) {
        SCOPED_TRACE(folder);
        auto backup = open_backup(folder);
        for (const auto& conversation : QZ_MUST(read_sms_conversations(backup))) {
            SCOPED_TRACE(conversation.chat_identifier);
            auto records = to_json(QZ_MUST(read_sms_messages(backup, conversation.chat_identifier)));
            EXPECT_EQ(QZ_MUST(read_sms_messages_json(backup, conversation.chat_identifier)),
                records.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    }
}
