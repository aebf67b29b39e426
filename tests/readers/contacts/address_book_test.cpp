// The address book of generated backups: names, display names, numbers and
// addresses as stored, the schema check, the second domain, a database whose
// schema lives only in its "-wal", and the pure pieces of the reader.
#include "backup/format/opened_backup.h"
#include "backupgen.h"
#include "core/log.h"
#include "generated_backups_suite.h"
#include "readers/contacts/address_book.h"
#include "readers/contacts/phone_key.h"
#include "temp_home.h"
#include "test_registries.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>

using namespace quarnel;
using namespace quarnel::readers::contacts;
namespace qt = quarnel::testing;
using nlohmann::json;

namespace {

// Generates address book backups from one JSON description, reads them through the contacts reader
// and compares the whole result: the contacts as JSON, the error text and code, or the logged
// warning. tree() describes the backups, open() opens one by its folder name, and the tests pass
// that on to the reader. The last three tests need no backup and call the splitting, phone key and
// region functions on tables of inputs.
constexpr const char* not_found = "iPhone rehberi bu yedekte bulunamadı.";

// In query order: First NULL (Last NULL, then ""), then the texts byte by
// byte, then the First stored as a blob (a TEXT column turns a number into
// text, so a blob is what cannot be read as one).
constexpr const char* people = R"json([
  {"first": "John", "last": "Doe", "phones": [" 555 ", "", null, "+1 (202) 555-0143"],
   "emails": [" john@example.com "]},
  {"last": "Doe"},
  {"first": "   ", "organization": "ACME"},
  {"last": "", "phones": ["+90 555 000 00 00"]},
  {},
  {"first": "Çiğdem", "phones": ["555 1234||555 5678", "555 1234"],
   "emails": ["c@example.com", "c@example.com"]},
  {"values": {"First": {"hex": "2a"}}, "last": "Sayı", "phones": ["5551234567"]},
  {"organization": "  Kargo Şirketi  ", "phones": ["444 0 444"]}
])json";

class AddressBook : public qt::GeneratedBackupsSuite<AddressBook> {
public:
    static json tree()
    {
        auto book = [](const char* folder, json app) {
            app["app"] = "addressbook";
            return json { { "folder", folder }, { "apps", json::array({ app }) } };
        };
        // The entry without "apps" gives a backup in which no address book can be found, the case
        // behind not_found.
        return { { "backups",
            { book("main", { { "people", json::parse(people) } }),
                book("other-domain", { { "domain", "AddressBookDomain" } }),
                book("wal-schema", { { "schemaInWal", true } }),
                book("no-organization",
                    { { "omitColumns", { { "ABPerson", json::array({ "Organization" }) } } } }),
                book("no-values",
                    { { "omitColumns", { { "ABMultiValue", json::array({ "property", "value" }) } } } }),
                book("no-person", { { "omitTables", json::array({ "ABPerson" }) } }),
                { { "folder", "none" } } } } };
    }

protected:
    static backup::format::OpenedBackup open(const char* folder)
    {
        return QZ_MUST(
            backup::format::OpenedBackup::open(s_backups->find(folder)->path, qt::test_sessions()));
    }
};

// The warnings logged under the contacts target while it lives.
class WarningCapture {
public:
    WarningCapture()
        : m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream))
    {
        // The bare message pattern leaves out time and level, so text() can be compared exactly; a
        // line end still follows each message.
        m_sink->set_pattern("%v");
        log::target(log_target)->sinks().push_back(m_sink);
    }
    // The logger outlives this object and shares ownership of the sink, which writes to m_stream
    // by reference. Left in the list, the sink would write to a destroyed stream at the next
    // message.
    ~WarningCapture()
    {
        auto& sinks = log::target(log_target)->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
    }
    std::string text() const { return m_stream.str(); }

private:
    // Must stay before m_sink: members are built in declaration order, and the sink is built from
    // this stream.
    std::ostringstream m_stream;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink;
};

TEST_F(AddressBook, ReadsNamesNumbersAndAddresses)
{
    WarningCapture warnings;
    auto contacts = read_address_book_contacts(open("main"));
    ASSERT_TRUE(contacts) << contacts.error().text();
    // The ids follow the order of people, starting at 1. Row 5 has no name, organization, number
    // or address and is left out, while row 4 stays for its number alone. With a blank or missing
    // name, fullName takes the organization, trimmed, though the organization field keeps its
    // spaces. "Çiğdem" comes last because its first byte, 0xC3, is above the "J" of "John", 0x4A.
    EXPECT_EQ(to_json(*contacts), Json::parse(R"json([
      {"id": 8, "firstName": "", "lastName": "", "fullName": "Kargo Şirketi",
       "organization": "  Kargo Şirketi  ", "phoneNumbers": ["444 0 444"], "emails": []},
      {"id": 4, "firstName": "", "lastName": "", "fullName": "", "organization": "",
       "phoneNumbers": ["+90 555 000 00 00"], "emails": []},
      {"id": 2, "firstName": "", "lastName": "Doe", "fullName": "Doe", "organization": "",
       "phoneNumbers": [], "emails": []},
      {"id": 3, "firstName": "   ", "lastName": "", "fullName": "ACME", "organization": "ACME",
       "phoneNumbers": [], "emails": []},
      {"id": 1, "firstName": "John", "lastName": "Doe", "fullName": "John Doe", "organization": "",
       "phoneNumbers": ["555", "+1 (202) 555-0143"], "emails": ["john@example.com"]},
      {"id": 6, "firstName": "Çiğdem", "lastName": "", "fullName": "Çiğdem", "organization": "",
       "phoneNumbers": ["555 1234", "555 5678", "555 1234"], "emails": ["c@example.com", "c@example.com"]}
    ])json"));
    // One unreadable row costs only itself. The exact match also shows that dropping the empty row
    // 5 logs nothing.
    EXPECT_EQ(warnings.text(), "Rehber satırı 7 atlandı: column 1 holds a blob, not a text\n");
}

TEST_F(AddressBook, OpensUnderEitherDomainAndThroughTheWal)
{
    for (const char* folder : { "other-domain", "wal-schema" }) {
        SCOPED_TRACE(folder);
        auto contacts = read_address_book_contacts(open(folder));
        ASSERT_TRUE(contacts) << contacts.error().text();
        json names = json::array();
        for (const auto& contact : *contacts)
            names.push_back(contact.full_name);
        EXPECT_EQ(names, json::parse(R"(["Kargo Şirketi", "Ayşe Yılmaz", "Mehmet Demir"])"));
    }
    // The main file alone holds no table: only its companion has the schema.
    const auto& wal = *s_backups->find("wal-schema");
    const auto* database = wal.find_database("addressbook");
    ASSERT_NE(database, nullptr);
    // SQLite looks for a "-wal" under the database's own name. Opened at its stored path the main
    // file is read without its companion, so the schema the reader found above must have come
    // through the WAL.
    auto shown = qt::run_program("/usr/bin/sqlite3",
        { "-readonly", wal.find_file(database->domain, database->relative_path)->stored_path.string(),
            "SELECT COUNT(*) FROM sqlite_master" });
    EXPECT_EQ(shown.out, "0\n") << shown.err;
}

TEST_F(AddressBook, RefusesMissingDatabasesAndColumns)
{
    // A missing table is reported as if all its checked columns were missing: "no-person" names
    // First, Last and Organization.
    const std::pair<const char*, const char*> cases[] = {
        { "none", not_found },
        { "no-organization", "Rehber şeması desteklenmiyor; eksik sütunlar: Organization" },
        { "no-values", "Rehber şeması desteklenmiyor; eksik sütunlar: property, value" },
        { "no-person", "Rehber şeması desteklenmiyor; eksik sütunlar: First, Last, Organization" },
    };
    for (const auto& [folder, error] : cases) {
        SCOPED_TRACE(folder);
        auto contacts = read_address_book_contacts(open(folder));
        ASSERT_FALSE(contacts);
        EXPECT_EQ(contacts.error().text(), error);
        // Only a backup with no address book counts as a missing store; one whose schema does not
        // match is there but unreadable.
        EXPECT_EQ(contacts.error().code(),
            folder == std::string_view("none") ? ErrorCode::StoreMissing : ErrorCode::StoreUnreadable);
        EXPECT_EQ(contacts.error().param("store"), "contacts");
    }
    auto handle = QZ_MUST(open_address_book(open("main")));
    constexpr std::string_view required[] = { "First", "nope" };
    // The quote in the table name must not break the lookup. Only "nope" is reported, so the name
    // still leads to a table with a First column.
    auto quoted = require_contacts_columns(handle.db(), "AB\"Person", required);
    ASSERT_FALSE(quoted);
    EXPECT_EQ(quoted.error().text(), "Rehber şeması desteklenmiyor; eksik sütunlar: nope");
}

TEST(SplitMultiValues, KeepsTrimmedNonEmptyPiecesInOrder)
{
    using Pieces = std::vector<std::string>;
    // The separator is exactly "||", taken from the left: "|||" is one separator and then the
    // piece "|". The empty piece inside "a||||b" is dropped. Trimming covers the no-break and
    // ideographic spaces as well, and a repeated piece is kept.
    const std::pair<std::optional<std::string>, Pieces> cases[] = {
        { std::nullopt, {} },
        { "", {} },
        { " 555 ", { "555" } },
        { "a||||b|| \u00a0c\u3000 ||a", { "a", "b", "c", "a" } },
        { "a|b", { "a|b" } },
        { "|||", { "|" } },
    };
    for (const auto& [joined, pieces] : cases) {
        SCOPED_TRACE(joined.value_or("(none)"));
        EXPECT_EQ(split_multi_values(joined), pieces);
    }
}

TEST(PhoneKey, KeepsTheLastTenAsciiDigitsOfSevenOrMore)
{
    // A number gives the same key with and without its country code: +1 (202) 555-0143 has eleven
    // digits and loses the leading 1. Seven digits are enough, six are not. In the Arabic-Indic
    // case only the five digits of 12345 count, so there is no key.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        { "+1 (202) 555-0143", "2025550143" },
        { "202-555-0143", "2025550143" },
        { "12025550143", "2025550143" },
        { "+90 555 111 22 33", "5551112233" },
        { "555 12 34", "5551234" },
        { "123456", std::nullopt },
        { "friend@example.com", std::nullopt },
        // Arabic-Indic and full-width digits are not ASCII digits.
        { "\u0661\u0662\u0663\u0664\u0665\u0666\u0667 12345", std::nullopt },
        { "\uff11\uff12\uff13\uff14\uff15\uff16\uff17", std::nullopt },
        { "chat123456789012345", "6789012345" },
    };
    for (const auto& [text, key] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(normalize_phone_key(text), key);
    }
}

// Where the backup tells the device's region: the device's own number, or
// its locale.
TEST(PhoneKey, TellsTheRegionOfANumberAndOfALocale)
{
    // A leading 00 is read like +, so 0090 gives TR. The prefix 1 is shared by several countries;
    // with area code 202 it gives US.
    const std::pair<const char*, std::optional<std::string>> numbers[] = {
        { "+261 32 12 345 67", "MG" },
        { "+33 6 12 34 56 78", "FR" },
        { "0090 532 123 45 67", "TR" },
        { "+1 (202) 555-0143", "US" },
        { "032 12 345 67", std::nullopt }, // national: no country code
        { "+999 123", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [text, region] : numbers) {
        SCOPED_TRACE(text);
        EXPECT_EQ(region_of_phone_number(text), region);
    }
    // The region is the last part after "_" or "-", with anything from "@" on cut off, so the
    // script in zh_Hans_CN is passed over. It must be a known two-letter code: 001 and QQ give
    // nothing.
    const std::pair<const char*, std::optional<std::string>> locales[] = {
        { "fr_FR", "FR" },
        { "tr-TR", "TR" },
        { "en_US@calendar=gregorian", "US" },
        { "zh_Hans_CN", "CN" },
        { "en", std::nullopt },
        { "en_001", std::nullopt },
        { "xx_QQ", std::nullopt },
    };
    for (const auto& [text, region] : locales) {
        SCOPED_TRACE(text);
        EXPECT_EQ(region_of_locale(text), region);
    }
}

} // namespace
