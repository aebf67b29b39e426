// The read diagnostics of generated Messages databases, address books and
// WhatsApp stores with rows of every kind that does not read.
#include "analysis/read_diagnostics/read_diagnostics.h"
#include "backup/format/opened_backup.h"
#include "backupgen.h"
#include "generated_backups_suite.h"
#include "temp_home.h"
#include "test_registries.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::analysis::read_diagnostics;
namespace qt = quarnel::testing;
using nlohmann::json;

namespace {

// Chats with one conversation of the messages given.
json sms_chats(const json& chats)
{
    // An empty array is passed on as it is, which gives the "empty" backup a database with no rows
    // to attempt. The "clean" backup leaves the key out and gets the generator's own rows.
    return { { "app", "sms" }, { "chats", chats } };
}

// Three conversations and seven messages make the ten rows attempted. The date limit is 2 to the
// power of 62: 4611686018427387904 and its negative do not read, while 4611686018427387903, one
// less, does.
constexpr const char* malformed_sms = R"json([
  {"identifier": null, "messages": [
     {"text": "real", "date": 12.5},
     {"text": "text date", "date": {"text": "yarın"}},
     {"text": "limit", "date": 4611686018427387904},
     {"text": "negative limit", "date": -4611686018427387904},
     {"text": "below the limit", "date": 4611686018427387903},
     {"text": "no date", "date": null},
     {"text": "bad text", "date": 1.5}]},
  {"identifier": "+905550000001", "values": {"display_name": {"hex": "07"}}},
  {"identifier": "+905550000002", "values": {"display_name": null, "service_name": null}}
])json";

// Takes the options by value and adds the app name, so a caller gives only what differs from the
// generator's defaults.
json whatsapp(json options)
{
    options["app"] = "whatsapp";
    return options;
}

// Four chats and four messages make eight rows. The first message and the first and last chats
// read; the message without a chat session is the NULL required column, the other two messages are
// malformed, and so are the two middle chats.
constexpr const char* malformed_whatsapp = R"json([
  {"jid": "905550000001@s.whatsapp.net", "messages": [
     {"text": "ok", "date": 1.5},
     {"text": "no chat", "date": 2, "values": {"ZCHATSESSION": null}},
     {"text": {"hex": "6869"}, "date": 3},
     {"text": "text date", "date": 4, "values": {"ZMESSAGEDATE": {"text": "dün"}}}]},
  {"jid": {"hex": "00"}, "messages": []},
  {"jid": "905550000003@s.whatsapp.net", "values": {"ZLASTMESSAGEDATE": {"text": "x"}}, "messages": []},
  {"jid": "905550000004@s.whatsapp.net", "lastMessageDate": 12, "messages": []}
])json";

class ReadDiagnosticsTest : public qt::GeneratedBackupsSuite<ReadDiagnosticsTest> {
public:
    // Describes the backups for the base class, which is given this class as its template
    // argument; hence static and public. Folder names must match those in the case tables below.
    static json tree()
    {
        auto backup = [](const char* folder, json apps) {
            return json { { "folder", folder }, { "apps", apps } };
        };
        // The text "read" in ZSTATUS is what proves the column is used: SQLite keeps text that is
        // no number as text even in an INTEGER column, so the message fails. Its chat still reads,
        // hence one parsed and one skipped.
        json status_only
            = whatsapp({ { "omitColumns", { { "ZWAMESSAGE", json::array({ "ZMESSAGESTATUS" }) } } },
                { "extraColumns", { { "ZWAMESSAGE", json::array({ "ZSTATUS INTEGER" }) } } },
                { "chats", json::parse(R"([{"jid": "1@s.whatsapp.net", "messages": [
                  {"text": "status", "date": 1, "values": {"ZSTATUS": "read"}}]}])") } });
        // Leaves out four optional columns at once and keeps the default rows, which must all
        // still read.
        json bare = whatsapp({ { "omitColumns",
            { { "ZWAMESSAGE", json::array({ "ZMESSAGESTATUS", "ZTEXT", "ZMESSAGETYPE", "ZFROMJID" }) } } } });
        json malformed_messages = sms_chats(json::parse(malformed_sms));
        // The invalid bytes are written by SQL after the rows exist, because JSON text cannot
        // carry them. ROWID 7 is the last message of malformed_sms, so adding or moving messages
        // there means changing this number too.
        malformed_messages["sql"]
            = json::array({ "UPDATE message SET text = CAST(X'48C3FF21' AS TEXT) WHERE ROWID = 7" });
        // "broken-schemas" lacks one required column for each of the three readers, so a single
        // backup serves all their schema errors. "none" has no apps at all and serves the missing
        // databases. Among the malformed people, the one with no values still reads as a contact.
        return { { "backups",
            { backup("clean",
                  json::array(
                      { { { "app", "sms" } }, { { "app", "addressbook" } }, { { "app", "whatsapp" } } })),
                backup("empty", json::array({ sms_chats(json::array()) })),
                backup("malformed",
                    json::array({ malformed_messages,
                        { { "app", "addressbook" },
                            { "people",
                                json::parse(
                                    R"([{"values": {"First": {"hex": "05"}}}, {"values": {"Last": {"hex": "00"}}},
                                  {"first": "Ayşe"}, {}])") } },
                        whatsapp({ { "chats", json::parse(malformed_whatsapp) } }) })),
                backup("status-only", json::array({ status_only })),
                backup("bare-whatsapp", json::array({ bare })),
                { { "folder", "business" }, { "preset", "whatsapp-business" } },
                backup("broken-schemas",
                    json::array({ { { "app", "sms" },
                                      { "omitColumns", { { "message", json::array({ "service" }) } } } },
                        { { "app", "addressbook" },
                            { "omitColumns", { { "ABPerson", json::array({ "Last" }) } } } },
                        whatsapp(
                            { { "omitColumns", { { "ZWAMESSAGE", json::array({ "ZISFROMME" }) } } } }) })),
                { { "folder", "none" } } } } };
    }

protected:
    // Opening must succeed for every folder, even "none": a missing database has to appear as the
    // error of the diagnose function, not here.
    static backup::format::OpenedBackup open(const std::string& folder)
    {
        return QZ_MUST(
            backup::format::OpenedBackup::open(s_backups->find(folder)->path, qt::test_sessions()));
    }
};

using Diagnose = Result<ReadDiagnostics> (*)(const backup::format::OpenedBackup&);

TEST(SummarizeRowOutcomes, CountsAndOrdersReasonsByteByByte)
{
    // An outcome without a value is a row that read, so two of these seven are parsed and five
    // skipped. Equal reasons share one warning, and warnings are sorted by reason, not by count:
    // capital "NULL" comes before the lower-case "malformed" texts.
    std::vector<RowOutcome> outcomes = { malformed_date, std::nullopt, null_required_column, malformed_date,
        malformed_message_row, malformed_chat_row, std::nullopt };
    EXPECT_EQ(to_json(summarize_row_outcomes(outcomes)),
        Json::parse(
            R"({"attempted": 7, "parsed": 2, "skipped": 5, "warnings": ["1 rows: NULL required column",
          "1 rows: malformed chat row", "2 rows: malformed date", "1 rows: malformed message row"]})"));
    // No rows give zeros and an empty warnings array, never a null.
    EXPECT_EQ(to_json(summarize_row_outcomes({})),
        Json::parse(R"({"attempted": 0, "parsed": 0, "skipped": 0, "warnings": []})"));
}

TEST_F(ReadDiagnosticsTest, CountsRowsThatReadAndWhyOthersDoNot)
{
    struct Case {
        const char* what;
        Diagnose diagnose;
        const char* folder;
        const char* expected;
    };
    // In each row parsed and skipped add up to attempted, and the counts in the warnings add up to
    // skipped. The Messages and WhatsApp totals take in chats as well as messages.
    const Case cases[] = {
        { "sms", diagnose_sms_reads, "clean",
            R"({"attempted": 6, "parsed": 6, "skipped": 0, "warnings": []})" },
        { "sms", diagnose_sms_reads, "empty",
            R"({"attempted": 0, "parsed": 0, "skipped": 0, "warnings": []})" },
        // The invalid text decides over the REAL date of the same row.
        { "sms", diagnose_sms_reads, "malformed",
            R"({"attempted": 10, "parsed": 3, "skipped": 7, "warnings": ["1 rows: NULL required column",
              "1 rows: malformed conversation row", "4 rows: malformed date", "1 rows: malformed message row"]})" },
        { "contacts", diagnose_contacts_reads, "clean",
            R"({"attempted": 3, "parsed": 3, "skipped": 0, "warnings": []})" },
        { "contacts", diagnose_contacts_reads, "malformed",
            R"({"attempted": 4, "parsed": 2, "skipped": 2, "warnings": ["2 rows: malformed contact row"]})" },
        { "whatsapp", diagnose_whatsapp_reads, "clean",
            R"({"attempted": 7, "parsed": 7, "skipped": 0, "warnings": []})" },
        { "whatsapp", diagnose_whatsapp_reads, "malformed",
            R"({"attempted": 8, "parsed": 3, "skipped": 5, "warnings": ["1 rows: NULL required column",
              "2 rows: malformed chat row", "2 rows: malformed message row"]})" },
        // ZSTATUS stands in for ZMESSAGESTATUS; without either, and without
        // the other optional columns, the literals read.
        { "whatsapp", diagnose_whatsapp_reads, "status-only",
            R"({"attempted": 2, "parsed": 1, "skipped": 1, "warnings": ["1 rows: malformed message row"]})" },
        { "whatsapp", diagnose_whatsapp_reads, "bare-whatsapp",
            R"({"attempted": 7, "parsed": 7, "skipped": 0, "warnings": []})" },
        { "whatsapp", diagnose_whatsapp_reads, "business",
            R"({"attempted": 7, "parsed": 7, "skipped": 0, "warnings": []})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.folder);
        // The opened backup is a temporary that ends with this statement, so the diagnostics must
        // hold their own data.
        auto diagnostics = c.diagnose(open(c.folder));
        ASSERT_TRUE(diagnostics) << diagnostics.error().text();
        EXPECT_EQ(to_json(*diagnostics), Json::parse(c.expected));
    }
}

TEST_F(ReadDiagnosticsTest, FailsWithTheReadersTexts)
{
    struct Case {
        const char* what;
        Diagnose diagnose;
        const char* folder;
        const char* error;
    };
    // A missing database or required column fails the whole read instead of counting its rows as
    // skipped. Compare "bare-whatsapp" above, where the missing columns are optional and every row
    // reads.
    const Case cases[] = {
        { "sms", diagnose_sms_reads, "none", "Bu yedekte Mesajlar veritabanı (sms.db) bulunamadı." },
        { "sms", diagnose_sms_reads, "broken-schemas",
            "SMS şeması desteklenmiyor; message tablosunda eksik sütunlar: service" },
        { "contacts", diagnose_contacts_reads, "none", "iPhone rehberi bu yedekte bulunamadı." },
        { "contacts", diagnose_contacts_reads, "broken-schemas",
            "Rehber şeması desteklenmiyor; eksik sütunlar: Last" },
        { "whatsapp", diagnose_whatsapp_reads, "none", "SQLite dosyası bulunamadı: ChatStorage.sqlite" },
        { "whatsapp", diagnose_whatsapp_reads, "broken-schemas",
            "WhatsApp şeması desteklenmiyor; eksik sütunlar: ZISFROMME" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.folder);
        auto diagnostics = c.diagnose(open(c.folder));
        // Stops the test before error() is asked of a result that holds a value.
        ASSERT_FALSE(diagnostics);
        EXPECT_EQ(diagnostics.error().text(), c.error);
    }
}

} // namespace
