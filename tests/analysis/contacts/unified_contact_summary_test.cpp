// The unified contact summary: the join of contacts, WhatsApp chats and
// Messages conversations on phone keys, its order, and its sources read from
// generated backups.
#include "analysis/contacts/unified_contact_summary.h"
#include "backup/format/opened_backup.h"
#include "backupgen.h"
#include "generated_backups_suite.h"
#include "temp_home.h"
#include "test_registries.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::analysis::contacts;
namespace qt = quarnel::testing;
using nlohmann::json;

namespace {

readers::contacts::BackupContact contact(std::int64_t id, std::string name, std::vector<std::string> phones,
    std::optional<std::int64_t> link = std::nullopt)
{
    readers::contacts::BackupContact c;
    c.id = id;
    c.full_name = std::move(name);
    c.phone_numbers = std::move(phones);
    c.person_link = link;
    return c;
}

readers::whatsapp::WhatsAppChat chat(std::optional<std::string> phone, std::int64_t messages)
{
    readers::whatsapp::WhatsAppChat c;
    c.phone_number = std::move(phone);
    c.message_count = messages;
    return c;
}

readers::sms::SmsConversation conversation(std::string identifier, std::int64_t messages)
{
    readers::sms::SmsConversation c;
    c.chat_identifier = std::move(identifier);
    c.message_count = messages;
    return c;
}

TEST(UnifiedContactSummary, JoinsTheSourcesOnPhoneKeys)
{
    struct Case {
        const char* what;
        ContactSources sources;
        const char* rows;
    };
    const Case cases[] = {
        { "nothing", {}, "[]" },
        { "one number written three ways",
            { { contact(1, "Jane Roe", { "+1 (202) 555-0143" }) }, { chat("12025550143", 7) },
                { conversation("202-555-0143", 3) } },
            R"([{"displayName": "Jane Roe", "phoneNumber": "2025550143", "whatsappMessageCount": 7,
                 "smsCount": 3, "appearsInContacts": true, "displayPhone": "+1 (202) 555-0143"}])" },
        { "two contacts hold one number: no row, nothing counted",
            { { contact(1, "A", { "5551234567" }), contact(2, "B", { "+90 555 123 45 67" }) },
                { chat("905551234567", 4) }, { conversation("5551234567", 2) } },
            "[]" },
        // The device links one person's iCloud and Google copies: one person.
        { "two linked copies of one person hold one number",
            { { contact(1, "", { "+90 555 123 45 67" }, 7), contact(2, "A", { "05551234567" }, 7) },
                { chat("905551234567", 4) }, { conversation("5551234567", 2) } },
            R"([{"displayName": "A", "phoneNumber": "5551234567", "whatsappMessageCount": 4, "smsCount": 2, "appearsInContacts": true, "displayPhone": "+90 555 123 45 67"}])" },
        { "linked copies and another person hold one number: ambiguous",
            { { contact(1, "A", { "5551234567" }, 7), contact(2, "A", { "5551234567" }, 7),
                  contact(3, "B", { "5551234567" }, 8) },
                { chat("905551234567", 4) }, {} },
            "[]" },
        // The contact keeps its counts: the number is its own twice.
        { "one contact lists its number twice",
            { { contact(1, "A", { "0555 123 45 67", "+90 555 123 45 67" }) }, { chat("905551234567", 4) },
                { conversation("05551234567", 2) } },
            R"([{"displayName": "A", "phoneNumber": "5551234567", "whatsappMessageCount": 4, "smsCount": 2,
                 "appearsInContacts": true, "displayPhone": "0555 123 45 67"}])" },
        { "short codes, e-mail addresses and groups without a number count nowhere",
            { { contact(1, "Bank", { "444 44" }) }, { chat("123456", 5), chat(std::nullopt, 9) },
                { conversation("friend@example.com", 3), conversation("7000", 1) } },
            "[]" },
        { "chats and conversations of one key add up, also of count 0",
            { {}, { chat("5550000001", 2), chat("+5550000001", 3), chat("5550000002", 0) },
                { conversation("5550000001", 1), conversation("(555) 000-0001", 4),
                    conversation("chat123456789012345", 6) } },
            R"([{"displayName": "+5550000001", "phoneNumber": "5550000001", "whatsappMessageCount": 5,
                 "smsCount": 5, "appearsInContacts": false, "displayPhone": "+5550000001"},
                {"displayName": "+5550000002", "phoneNumber": "5550000002", "whatsappMessageCount": 0,
                 "smsCount": 0, "appearsInContacts": false, "displayPhone": "+5550000002"},
                {"displayName": "chat123456789012345", "phoneNumber": "6789012345",
                 "whatsappMessageCount": 0,
                 "smsCount": 6, "appearsInContacts": false, "displayPhone": "chat123456789012345"}])" },
        { "a contact without messages, a seven-digit number",
            { { contact(1, "Kısa", { "555 12 34" }) }, {}, {} },
            R"([{"displayName": "Kısa", "phoneNumber": "5551234", "whatsappMessageCount": 0, "smsCount": 0,
                 "appearsInContacts": true, "displayPhone": "555 12 34"}])" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(to_json(join_contact_sources(c.sources)), Json::parse(c.rows));
    }
}

// A person's number written in its national form ("0" and nine digits in
// Madagascar and France, nine digits in Spain) meets its international form
// ("+261" and the same nine digits): by the device's region where the backup
// tells it, else by the trunk prefix of the international number the sources
// hold. Numbers whose national number has ten digits (Turkey, the US) keep
// the key of their last ten digits; short codes have none; the same nine
// digits of two countries stay two numbers.
TEST(UnifiedContactSummary, JoinsNationalAndInternationalForms)
{
    struct Case {
        const char* what;
        const char* region;
        const char* in_contacts;
        std::optional<std::string> whatsapp; // digits, as WhatsApp's JID holds them
        std::optional<std::string> messages; // a conversation's identifier
        // The rows: their keys and whether each holds the contact.
        std::vector<std::pair<std::string, bool>> rows;
    };
    const Case cases[] = {
        { "Madagascar, no region", "", "032 12 345 67", "261321234567", std::nullopt,
            { { "261321234567", true } } },
        { "Madagascar, the device's region", "MG", "032 12 345 67", std::nullopt, "+261 32 12 345 67",
            { { "261321234567", true } } },
        { "Madagascar without the trunk prefix, the device's region", "MG", "32 12 345 67", "261321234567",
            std::nullopt, { { "261321234567", true } } },
        { "France, no region", "", "06 12 34 56 78", std::nullopt, "+33 6 12 34 56 78",
            { { "33612345678", true } } },
        { "France, dialled with 00", "FR", "0033 6 12 34 56 78", "33612345678", "06.12.34.56.78",
            { { "33612345678", true } } },
        { "Spain, the device's region", "ES", "612 34 56 78", "34612345678", std::nullopt,
            { { "34612345678", true } } },
        { "Spain, no region: no trunk prefix, the national number alone", "", "612 34 56 78", "34612345678",
            std::nullopt, { { "34612345678", true } } },
        { "France and Spain with the same nine digits", "", "+33 6 12 34 56 78", "34612345678", std::nullopt,
            { { "33612345678", true }, { "34612345678", false } } },
        { "Turkey", "", "0532 123 45 67", "905321234567", "+90 532 123 45 67", { { "5321234567", true } } },
        { "Turkey, the device's region", "TR", "0532 123 45 67", "905321234567", "05321234567",
            { { "5321234567", true } } },
        { "the US", "", "(202) 555-0143", "12025550143", "+1 202-555-0143", { { "2025550143", true } } },
        { "a national number nothing else explains keeps its digits", "", "032 12 345 67", std::nullopt,
            std::nullopt, { { "0321234567", true } } },
        { "a short code", "MG", "3838", std::nullopt, "3838", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ContactSources sources;
        sources.contacts = { contact(1, "Kişi", { c.in_contacts }) };
        if (c.whatsapp) sources.chats = { chat(*c.whatsapp, 4) };
        if (c.messages) sources.conversations = { conversation(*c.messages, 2) };
        sources.region = c.region;
        auto rows = join_contact_sources(sources);
        std::vector<std::pair<std::string, bool>> keys;
        for (const auto& row : rows)
            keys.emplace_back(row.phone_number, row.appears_in_contacts);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, c.rows);
        // A joined person holds the messages of both forms.
        if (c.rows.size() == 1 && rows.size() == 1) {
            EXPECT_EQ(rows[0].whatsapp_message_count, c.whatsapp ? 4 : 0);
            EXPECT_EQ(rows[0].sms_count, c.messages ? 2 : 0);
            EXPECT_EQ(rows[0].display_name, "Kişi");
        }
    }
}

// The keys of a row in the page's order: the summary's own, then the number
// as a person reads it.
TEST(UnifiedContactSummary, WritesItsKeysInOrder)
{
    ContactSources sources;
    sources.contacts = { contact(1, "Ayşe", { "+90 532 123 45 67" }) };
    auto rows = to_json(join_contact_sources(sources));
    ASSERT_EQ(rows.size(), 1U);
    std::vector<std::string> keys;
    for (const auto& [key, value] : rows[0].items())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> { "displayName", "phoneNumber", "whatsappMessageCount", "smsCount",
            "appearsInContacts", "displayPhone" }));
}

// The key keeps the last ten digits, so it drops a country code: the shown
// number never comes from it. The address book's spelling comes first, then
// a WhatsApp number in international form, then the Messages identifier.
TEST(UnifiedContactSummary, ShowsNumbersAsStoredNotAsKeys)
{
    struct Case {
        const char* what;
        ContactSources sources;
        const char* display_name;
        const char* display_phone;
    };
    const Case cases[] = {
        { "a Turkish mobile in the address book", { { contact(1, "Ayşe", { "+90 532 123 45 67" }) }, {}, {} },
            "Ayşe", "+90 532 123 45 67" },
        { "a North American number in the address book",
            { { contact(1, "Bob", { "(919) 579-0479" }) }, {}, {} }, "Bob", "(919) 579-0479" },
        { "the address book's spelling before WhatsApp's",
            { { contact(1, "Ayşe", { " 0532 123 45 67 " }) }, { chat("905321234567", 3) }, {} }, "Ayşe",
            "0532 123 45 67" },
        { "a WhatsApp-only number keeps its country code", { {}, { chat("905321234567", 3) }, {} },
            "+905321234567", "+905321234567" },
        { "WhatsApp before Messages", { {}, { chat("905321234567", 3) }, { conversation("05321234567", 1) } },
            "+905321234567", "+905321234567" },
        { "a Messages-only number as stored", { {}, {}, { conversation("(919) 579-0479", 2) } },
            "(919) 579-0479", "(919) 579-0479" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto rows = join_contact_sources(c.sources);
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows[0].display_name, c.display_name);
        EXPECT_EQ(rows[0].display_phone, c.display_phone);
    }
}

// Lower-cased names byte by byte: empty first, "+" before digits and
// letters, letter case ignored (İ is a dotted i in every language), equal
// names by phone key.
TEST(UnifiedContactSummary, SortsByLowerCasedNameThenKey)
{
    ContactSources sources;
    sources.contacts = { contact(1, "ali", { "5550000009" }), contact(2, "Zeynep", { "5550000002" }),
        contact(3, "", { "5550000003" }), contact(4, "ALI", { "5550000004" }),
        contact(5, "İpek", { "5550000005" }), contact(6, "ipek", { "5550000006" }),
        contact(7, "9 Numara", { "5550000007" }), contact(8, "Ivy", { "5550000008" }),
        contact(9, "izmir", { "5550000010" }) };
    sources.chats = { chat("5550000001", 1) };
    json names = json::array(), keys = json::array();
    for (const auto& row : join_contact_sources(sources)) {
        names.push_back(row.display_name);
        keys.push_back(row.phone_number);
    }
    EXPECT_EQ(names,
        json::parse(
            R"(["", "+5550000001", "9 Numara", "ALI", "ali", "ipek", "Ivy", "izmir", "İpek", "Zeynep"])"));
    EXPECT_EQ(keys.at(3), "5550000004");
    EXPECT_EQ(keys.at(4), "5550000009");
}

class UnifiedContactSummaryOfBackups : public qt::GeneratedBackupsSuite<UnifiedContactSummaryOfBackups> {
public:
    static json tree()
    {
        json people = json::parse(R"([{"first": "Jane", "last": "Roe", "phones": ["+1 (202) 555-0143"]}])");
        // As an address book that syncs two accounts holds one person.
        json linked = json::parse(R"([
            {"first": "Jane", "last": "Roe", "phones": ["+1 (202) 555-0143"], "link": 1},
            {"first": "Ali", "phones": ["+90 555 000 11 22"]},
            {"first": "Jane", "last": "Roe", "phones": ["+12025550143"], "link": 1}])");
        json sms = { { "app", "sms" }, { "chats", json::parse(R"([{"identifier": "202-555-0143", "messages": [
                {"text": "bir", "date": 1}, {"text": "iki", "date": 2}]}])") } };
        auto wa = [](const char* variant, const char* container, int messages) {
            json list = json::array();
            for (int i = 0; i < messages; ++i)
                list.push_back({ { "text", "m" }, { "date", 1.0 + i } });
            return json {
                { "app", "whatsapp" }, { "variant", variant }, { "container", container },
                { "chats",
                    { { { "jid", "12025550143@s.whatsapp.net" }, { "name", "J" }, { "messages", list } } } }
            };
        };
        json other = wa("standard", "group", 4);
        other["domain"] = "AppDomainGroup-group.com.example.whatsapp.copy";
        return { { "backups",
            { { { "folder", "all" },
                  { "apps",
                      json::array({ { { "app", "addressbook" }, { "people", people } }, sms,
                          wa("standard", "group", 3), wa("business", "app", 5) }) } },
                { { "folder", "linked" },
                    { "apps",
                        json::array({ { { "app", "addressbook" }, { "people", linked } },
                            wa("standard", "group", 3) }) } },
                { { "folder", "business-only" }, { "apps", json::array({ wa("business", "group", 5) }) } },
                { { "folder", "other-domain" }, { "apps", json::array({ other }) } },
                // The device's own number tells its region: a national number
                // of Madagascar is keyed as the person's international one.
                { { "folder", "madagascar" }, { "device", { { "phoneNumber", "+261 34 12 345 67" } } },
                    { "apps",
                        json::array({ { { "app", "addressbook" },
                            { "people",
                                json::parse(R"([{"first": "Rado", "phones": ["032 12 345 67"]}])") } } }) } },
                { { "folder", "none" } } } } };
    }
};

// Both accounts count once each; a store of another WhatsApp domain counts
// only when neither account has a chat; linked copies of one person in the
// address book keep that person's chat.
TEST_F(UnifiedContactSummaryOfBackups, ReadsEverySource)
{
    const std::pair<const char*, const char*> cases[] = {
        { "all", R"([{"displayName": "Jane Roe", "phoneNumber": "2025550143",
                      "whatsappMessageCount": 8,
                      "smsCount": 2, "appearsInContacts": true, "displayPhone": "+1 (202) 555-0143"}])" },
        { "linked", R"([{"displayName": "Ali", "phoneNumber": "5550001122",
                         "whatsappMessageCount": 0,
                         "smsCount": 0, "appearsInContacts": true, "displayPhone": "+90 555 000 11 22"},
                        {"displayName": "Jane Roe", "phoneNumber": "2025550143",
                         "whatsappMessageCount": 3,
                         "smsCount": 0, "appearsInContacts": true, "displayPhone": "+1 (202) 555-0143"}])" },
        { "business-only", R"([{"displayName": "+12025550143", "phoneNumber": "2025550143",
                                "whatsappMessageCount": 5, "smsCount": 0, "appearsInContacts": false, "displayPhone": "+12025550143"}])" },
        { "other-domain", R"([{"displayName": "+12025550143", "phoneNumber": "2025550143",
                               "whatsappMessageCount": 4, "smsCount": 0, "appearsInContacts": false, "displayPhone": "+12025550143"}])" },
        { "madagascar", R"([{"displayName": "Rado", "phoneNumber": "261321234567", "whatsappMessageCount": 0,
                             "smsCount": 0, "appearsInContacts": true, "displayPhone": "032 12 345 67"}])" },
        { "none", "[]" },
    };
    for (const auto& [folder, rows] : cases) {
        SCOPED_TRACE(folder);
        auto backup
            = QZ_MUST(backup::format::OpenedBackup::open(s_backups->find(folder)->path, qt::test_sessions()));
        EXPECT_EQ(to_json(QZ_MUST(get_unified_contact_summary(backup))), Json::parse(rows));
    }
}

} // namespace
