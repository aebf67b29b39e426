// The CSV, JSON and leads exports and the copy of the store: their bytes,
// their names, and what they leave behind.
#include "core/sqlite.h"
#include "core/utf8.h"
#include "readers/whatsapp/chats.h"
#include "readers/whatsapp/exports.h"
#include "readers/whatsapp/messages.h"
#include "temp_home.h"
#include "test_registries.h"
#include "whatsapp_backups.h"

#include <algorithm>
#include <csignal>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/resource.h>
#include <thread>

using namespace quarnel;
using namespace quarnel::readers::whatsapp;
using namespace whatsapp_test;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;

namespace {

// In the "standard" store this chat holds 12 messages and the group below holds 3; the counts and
// row lists in these tests rest on that.
constexpr const char* ayse_jid = "905551112233@s.whatsapp.net";
constexpr const char* group_jid = "120363012345678901@g.us";
// The UTF-8 byte-order mark. The expected CSV texts start with it and the expected JSON does not,
// so it is put in front wherever a CSV text is built here.
constexpr const char* bom = "\xEF\xBB\xBF";

// Gives a set because a directory walk comes in no fixed order. The walk is one level deep and
// filters nothing, so comparing the whole set also shows that no temporary file stayed behind.
std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(WhatsAppExports, EscapesCsvFields)
{
    // Three rules meet here: a quote is doubled, a line feed becomes a space while a carriage
    // return stays, and a text whose first character after white space is =, +, - or @ gets an
    // apostrophe, so a spreadsheet does not run it as a formula. The apostrophe goes before the
    // white space, and the minus inside "a-b" does not count because it is not first.
    const std::pair<const char*, const char*> cases[] = {
        { "=1+1 \"q\"\nnext", "'=1+1 \"\"q\"\" next" },
        { "  -5", "'  -5" },
        { "\xC2\xA0@x", "'\xC2\xA0@x" }, // no-break space is white space too
        { "+90 555", "'+90 555" },
        { "a-b", "a-b" },
        { "cr\rstays", "cr\rstays" },
        { "", "" },
    };
    for (const auto& [text, escaped] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(csv_escape(text), escaped);
    }
}

TEST(WhatsAppExports, MakesFileStemsFromJids)
{
    // Characters outside the allowed set become one underscore each, leading underscores go, and
    // an empty outcome falls back to "chat_export". "ş-ü@x" first gives "_-__x" and then "-__x":
    // the two bytes of "ş" count as one character, and underscores in the middle are not merged.
    // Slashes and dots go the same way, so a jid cannot lead out of the export folder. The last
    // case pins the cut at 120 characters.
    const std::pair<std::string, std::string> cases[] = {
        { ayse_jid, "905551112233_s_whatsapp_net" },
        { group_jid, "120363012345678901_g_us" },
        { "@@..//", "chat_export" },
        { "", "chat_export" },
        { "ş-ü@x", "-__x" },
        { "../../etc/passwd", "etc_passwd" },
        { std::string(300, 'a'), std::string(120, 'a') },
    };
    for (const auto& [jid, stem] : cases) {
        SCOPED_TRACE(jid);
        EXPECT_EQ(csv_file_stem_for_jid(jid), stem);
    }
}

TEST(WhatsAppExports, WritesOneCsvFilePerChatWithMessages)
{
    // Neither "new" nor "folder" exists yet, so the export has to create the whole path itself.
    auto out = fresh_folder("csv") / "new" / "folder";
    // The same chat twice: both files are kept, under distinct names.
    auto result = write_whatsapp_csv_export(opened("standard"),
        { ayse_jid, "nobody@s.whatsapp.net", group_jid, ayse_jid }, out, WhatsAppAccountType::Standard);
    ASSERT_TRUE(result) << result.error().text();
    // The chat without messages is not counted and the repeated one counts twice: 12 + 3 + 12
    // makes 27 messages in 3 files.
    EXPECT_EQ(result->exported_chats_count, 3u);
    EXPECT_EQ(result->total_messages_count, 12u + 3u + 12u);
    EXPECT_EQ(result->export_path, out.string());
    EXPECT_EQ(names_in(out),
        (std::set<std::string> { "905551112233_s_whatsapp_net.csv", "905551112233_s_whatsapp_net_2.csv",
            "120363012345678901_g_us.csv" }));

    // Message 5 comes first because a row without a date sorts before the dated ones. The id
    // stands bare and the other fields are quoted. Message 2 shows the escaping inside a real row.
    // A media row without text gets its type in brackets, as message 3 does, while message 6 keeps
    // its caption instead; messages 7 and 8 stay empty.
    std::string expected = std::string(bom) + "ID,Date (UTC),Direction,Sender,Type,Message\n"
        + "5,\"Unknown\",\"Incoming\",\"\",\"Media (4)\",\"[Media (4)]\"\n"
        + "1,\"2023-03-08 20:26:40 UTC\",\"Incoming\",\"905551112233@s.whatsapp.net\",\"Text\",\"Merhaba\"\n"
        + "2,\"2023-03-08 20:27:40 UTC\",\"Outgoing\",\"\",\"Text\",\"'=SUM(A1) \"\"tırnak\"\" yeni "
          "satır\rCR\"\n"
        + "3,\"2023-03-08 20:28:40 UTC\",\"Incoming\",\"\",\"Photo\",\"[Photo]\"\n"
        + "4,\"2023-03-08 20:29:40 UTC\",\"Incoming\",\"\",\"Audio/Voice\",\"[Audio/Voice]\"\n"
        + "6,\"2023-03-08 20:30:40 UTC\",\"Incoming\",\"\",\"Photo\",\"altyazı\"\n"
        + "7,\"2023-03-08 20:31:40 UTC\",\"Incoming\",\"\",\"Media (-1)\",\"\"\n"
        + "8,\"2023-03-08 20:32:40 UTC\",\"Incoming\",\"\",\"Text\",\"\"\n"
        + "9,\"2023-03-08 20:33:40 UTC\",\"Incoming\",\"\",\"Audio/Voice\",\"[Audio/Voice]\"\n"
        + "10,\"2023-03-08 20:34:40 UTC\",\"Incoming\",\"\",\"Photo\",\"[Photo]\"\n"
        + "11,\"2023-03-08 20:35:40 UTC\",\"Incoming\",\"\",\"Video\",\"[Video]\"\n"
        + "12,\"2023-03-08 20:35:50 UTC\",\"Incoming\",\"\",\"Document\",\"[Document]\"\n";
    EXPECT_EQ(qt::read_file(out / "905551112233_s_whatsapp_net.csv"), expected);
    EXPECT_EQ(qt::read_file(out / "905551112233_s_whatsapp_net_2.csv"), expected);
    // In a group the sender is a name where one is known, otherwise the member's jid, and it is
    // empty for an outgoing row. The apostrophe inside "8'de" is left as it is.
    EXPECT_EQ(qt::read_file(out / "120363012345678901_g_us.csv"),
        std::string(bom) + "ID,Date (UTC),Direction,Sender,Type,Message\n"
            + "13,\"2023-03-10 00:13:20 UTC\",\"Incoming\",\"Mehmet\",\"Text\",\"Akşam 8'de\"\n"
            + "14,\"2023-03-10 00:13:50 "
              "UTC\",\"Incoming\",\"905557778899@s.whatsapp.net\",\"Text\",\"Tamam\"\n"
            + "15,\"2023-03-10 00:14:20 UTC\",\"Outgoing\",\"\",\"Text\",\"Ben de\"\n");
}

// The CSV's Type and Message columns name a system row as the list does:
// the encryption notice by its subtype, any other by its type alone.
TEST(WhatsAppExports, CsvNamesSystemRowsAsTheListDoes)
{
    auto out = fresh_folder("csv-system-rows");
    auto result = write_whatsapp_csv_export(
        opened("system-rows"), { "120363000000000002@g.us" }, out, WhatsAppAccountType::Standard);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(qt::read_file(out / "120363000000000002_g_us.csv"),
        std::string(bom) + "ID,Date (UTC),Direction,Sender,Type,Message\n"
            + "10,\"2021-11-30 21:20:00 UTC\",\"Incoming\",\"120363000000000002@g.us\",\"End-to-end "
              "encryption notice\",\"[End-to-end encryption notice]\"\n"
            + "11,\"2021-11-30 21:20:10 UTC\",\"Incoming\",\"120363000000000002@g.us\",\"Group "
              "event\",\"[Group event]\"\n"
            + "12,\"2021-11-30 21:20:20 UTC\",\"Incoming\",\"Mehmet\",\"Text\",\"Hoş geldiniz\"\n");
    // The JSON export names them the same way.
    auto json_out = fresh_folder("json-system-rows");
    ASSERT_TRUE(write_whatsapp_json_export(
        opened("system-rows"), { "905556667788@s.whatsapp.net" }, json_out, WhatsAppAccountType::Standard));
    auto exported = nlohmann::json::parse(qt::read_file(json_out / "whatsapp_export.json"));
    std::vector<std::string> names;
    // The names are gathered in file order, so the comparison below pins the order of the rows as
    // well as their naming. A message without the key makes at() throw, which fails the test.
    for (const auto& message : exported.at(0).at("messages"))
        names.push_back(message.at("mediaTypeName"));
    EXPECT_EQ(names,
        (std::vector<std::string> { "End-to-end encryption notice", "Text", "Media (10)", "Media (10)",
            "Media (10)", "Media (10)", "Media (10)", "Media (10)", "Group event" }));
}

TEST(WhatsAppExports, WritesTheChosenChatsAsSortedJson)
{
    auto out = fresh_folder("json");
    auto result = write_whatsapp_json_export(
        opened("standard"), { group_jid, "nobody@s.whatsapp.net" }, out, WhatsAppAccountType::Standard);
    ASSERT_TRUE(result) << result.error().text();
    // Unlike the CSV export, the JSON export keeps a chat without messages, as an entry with a
    // count of 0, so both jids are counted.
    EXPECT_EQ(result->exported_chats_count, 2u);
    EXPECT_EQ(result->total_messages_count, 3u);
    EXPECT_EQ(result->export_path, (out / "whatsapp_export.json").string());
    EXPECT_EQ(names_in(out), std::set<std::string> { "whatsapp_export.json" });
    // Builds one message as the file should hold it, with its keys in alphabetical order. The
    // sender is passed as ready JSON, quotes included, so that the same template can also give a
    // bare null. Doubled braces are how fmt writes a single one.
    auto message = [](int id, const char* date, bool from_me, const char* sender, const char* text,
                       const char* timestamp) {
        return fmt::format("      {{\n"
                           "        \"chatJid\": \"120363012345678901@g.us\",\n"
                           "        \"formattedDate\": \"{}\",\n"
                           "        \"id\": {},\n"
                           "        \"isFromMe\": {},\n"
                           "        \"mediaType\": 0,\n"
                           "        \"mediaTypeName\": \"Text\",\n"
                           "        \"senderName\": {},\n"
                           "        \"status\": 0,\n"
                           "        \"text\": \"{}\",\n"
                           "        \"timestamp\": {}\n"
                           "      }}",
            date, id, from_me, sender, text, timestamp);
    };
    // The whole file is compared, so indentation, key order and the missing line feed at the end
    // are all pinned. Chats come in the order asked for. Timestamps are milliseconds:
    // 1678407200000 is 2023-03-10 00:13:20 UTC.
    EXPECT_EQ(qt::read_file(out / "whatsapp_export.json"),
        "[\n  {\n    \"chatJid\": \"120363012345678901@g.us\",\n    \"messageCount\": 3,\n    \"messages\": "
        "[\n"
            + message(13, "2023-03-10 00:13:20 UTC", false, "\"Mehmet\"", "Akşam 8'de", "1678407200000")
            + ",\n"
            + message(14, "2023-03-10 00:13:50 UTC", false, "\"905557778899@s.whatsapp.net\"", "Tamam",
                "1678407230000")
            + ",\n" + message(15, "2023-03-10 00:14:20 UTC", true, "null", "Ben de", "1678407260000")
            + "\n    ]\n  },\n  {\n    \"chatJid\": \"nobody@s.whatsapp.net\",\n    \"messageCount\": 0,\n"
              "    \"messages\": []\n  }\n]");

    // Goes into the same folder on purpose: an export of no chats succeeds and replaces the
    // earlier file with an empty array instead of leaving the old content.
    auto empty = write_whatsapp_json_export(opened("standard"), {}, out, WhatsAppAccountType::Standard);
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_EQ(empty->exported_chats_count, 0u);
    EXPECT_EQ(qt::read_file(out / "whatsapp_export.json"), "[]");
}

TEST(WhatsAppExports, WritesTheLeads)
{
    auto out = fresh_folder("leads");
    auto result = export_whatsapp_leads(opened("standard"), out, WhatsAppAccountType::Standard);
    ASSERT_TRUE(result) << result.error().text();
    // The leads cover the chats of the store without a choice of jids, those with no messages
    // included. The message total stays 0 although the rows below carry counts, because this
    // export writes no messages.
    EXPECT_EQ(result->exported_chats_count, 5u);
    EXPECT_EQ(result->total_messages_count, 0u);
    EXPECT_EQ(result->export_path, (out / "whatsapp_customer_leads.csv").string());
    // Rows run from the newest activity to the oldest, with an unknown date last. The group and
    // the status chat have no phone number. A name that starts with a plus gets the apostrophe of
    // csv_escape, while the blanks around "Ayşe" are kept. Her preview is empty because her last
    // message, number 12, has no text.
    EXPECT_EQ(qt::read_file(out / "whatsapp_customer_leads.csv"),
        std::string(bom)
            + "Phone Number,Contact Name,Is Group,Total Messages,Unread Count,Last Active Date (UTC),Last "
              "Message "
              "Preview\n"
            + "\"905550001122\",\"'+905550001122\",\"No\",1,0,\"2023-03-11 04:00:00 UTC\",\"\"\n"
            + "\"\",\"120363012345678901@g.us\",\"Yes\",3,0,\"2023-03-10 00:14:20 UTC\",\"Ben de\"\n"
            + "\"905551112233\",\"  Ayşe  \",\"No\",12,2,\"2023-03-08 20:35:50 UTC\",\"\"\n"
            + "\"\",\"status@broadcast\",\"No\",0,0,\"2023-02-25 06:40:00 UTC\",\"\"\n"
            + "\"905550003344\",\"'+905550003344\",\"No\",0,0,\"Unknown\",\"\"\n");
}

// A list cuts the last message to 300 characters; the leads file is an
// export and carries it whole.
TEST(WhatsAppExports, LeadsCarryTheLastMessageWhole)
{
    // 12 characters and 40 times 11 make 452, well past the cut. The "ç" takes two bytes, so a cut
    // that counted bytes would end at another place, and the quotes make the escaping visible in
    // the leads file.
    std::string whole = "Uzun mesaj: ";
    for (int i = 0; i < 40; ++i)
        whole += "çok \"uzun\" ";
    auto listed = read_whatsapp_chats(opened("long-last"), WhatsAppAccountType::Any);
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(
        listed->front().last_message_text, core::cut_to_code_points(whole, core::list_preview_code_points));
    // Shows that the text was long enough to be cut; with a shorter one the check above would hold
    // even for a list that cuts nothing.
    EXPECT_NE(listed->front().last_message_text, whole);

    auto out = fresh_folder("leads-whole");
    auto result = export_whatsapp_leads(opened("long-last"), out, WhatsAppAccountType::Any);
    ASSERT_TRUE(result) << result.error().text();
    // The expected preview goes through csv_escape, whose own results are pinned by fixed texts in
    // EscapesCsvFields.
    EXPECT_EQ(qt::read_file(out / "whatsapp_customer_leads.csv"),
        std::string(bom)
            + "Phone Number,Contact Name,Is Group,Total Messages,Unread Count,Last Active Date (UTC),Last "
              "Message Preview\n"
            + "\"905557778899\",\"Uzun\",\"No\",2,0,\"2023-03-08 20:28:20 UTC\",\"" + csv_escape(whole)
            + "\"\n");
}

TEST(WhatsAppExports, FailsBeforeWritingAnything)
{
    auto out = fresh_folder("failing");
    // A plain file where the last case needs a folder, so creating "a-file/sub" fails with the
    // system's "Not a directory".
    qt::write_file(out / "a-file", "x");
    struct Case {
        const char* name;
        std::function<Result<WhatsAppExportResult>()> run;
        const char* error;
    };
    // The calls are kept as functions so that each runs in the loop below, under the trace of its
    // own name. They hold `out` by reference and must not outlive this test.
    const Case cases[] = {
        { "leads without a store",
            [&] { return export_whatsapp_leads(opened("none"), out / "leads", WhatsAppAccountType::Any); },
            "SQLite dosyası bulunamadı: ChatStorage.sqlite" },
        { "json without a store",
            [&] {
                return write_whatsapp_json_export(
                    opened("none"), { ayse_jid }, out / "json", WhatsAppAccountType::Any);
            },
            "SQLite dosyası bulunamadı: ChatStorage.sqlite" },
        { "folder below a file",
            [&] {
                return write_whatsapp_csv_export(
                    opened("standard"), { ayse_jid }, out / "a-file" / "sub", WhatsAppAccountType::Any);
            },
            "Failed to create export folder: Not a directory (os error 20)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
    }
    // fs::is_empty throws for a path that does not exist, so this asks for two things: the export
    // had already made its folder when the store turned out to be missing, and it left nothing in
    // it.
    for (const char* folder : { "leads", "json" })
        EXPECT_TRUE(fs::is_empty(out / folder)) << folder;
}

// The exports read every chat in one statement and stream it; what they write
// is what reading each chat on its own and dumping the records writes, for
// every store of the fixtures (a chat listed twice and one that is not there
// included).
// "large-chat" holds a chat of 6,000 messages, whose part of the JSON export
// outgrows the buffer that waits for its count.
TEST(WhatsAppExports, WriteWhatEachChatReadOnItsOwnGives)
{
    for (const char* folder :
        { "standard", "system-messages", "both", "wal", "old-schema", "both-status", "large-chat" }) {
        SCOPED_TRACE(folder);
        auto backup = opened(folder);
        auto chats = read_whatsapp_chats(backup, WhatsAppAccountType::Any);
        ASSERT_TRUE(chats) << chats.error().text();
        std::vector<std::string> jids;
        for (const auto& chat : *chats)
            jids.push_back(chat.jid);
        jids.push_back("nobody@s.whatsapp.net");
        // Repeats the first chat, which makes the CSV export find a second name for it. In a store
        // without chats this repeats the absent jid instead.
        if (!jids.empty()) jids.push_back(jids.front());

        auto store = QZ_MUST(open_whatsapp_chat_storage(backup, WhatsAppAccountType::Any));
        // A plain nlohmann::json object keeps its keys sorted, which gives this reference the key
        // order that the export has to write.
        auto dumped = nlohmann::json::array();
        std::map<std::string, std::string> csv_files;
        std::set<std::string> stems;
        for (const auto& jid : jids) {
            auto messages = QZ_MUST(read_whatsapp_messages(store.db(), jid));
            auto list = nlohmann::json::array();
            std::string csv = std::string(bom) + "ID,Date (UTC),Direction,Sender,Type,Message\n";
            for (const auto& m : messages) {
                // The reference is built from the record that read_whatsapp_messages gives, once
                // as JSON and once as a CSV row. A missing sender or text becomes an empty field.
                list.push_back(nlohmann::json(to_json(m)));
                csv += fmt::format("{},\"{}\",\"{}\",\"{}\",\"{}\",\"{}\"\n", m.id, m.formatted_date,
                    m.is_from_me ? "Outgoing" : "Incoming", csv_escape(m.sender_name.value_or("")),
                    csv_escape(m.media_type_name), csv_escape(m.text.value_or("")));
            }
            dumped.push_back(
                { { "chatJid", jid }, { "messageCount", messages.size() }, { "messages", list } });
            // Placed after the JSON entry and before the CSV one: a chat without messages appears
            // in the JSON with a count of 0 but gets no CSV file.
            if (messages.empty()) continue;
            auto stem = csv_file_stem_for_jid(jid);
            auto name = stem + ".csv";
            // insert() reports false while a name is taken, so the number grows until one is free:
            // a second "a.csv" becomes "a_2.csv", a third "a_3.csv". Whole file names are
            // compared, which covers different jids with the same stem as well as a repeated jid.
            for (int n = 2; !stems.insert(name).second; ++n)
                name = fmt::format("{}_{}.csv", stem, n);
            csv_files[name] = csv;
        }
        store.close();

        auto out = fresh_folder(std::string("same-") + folder);
        QZ_MUST(write_whatsapp_json_export(backup, jids, out / "json", WhatsAppAccountType::Any));
        // Compared whole, told by the first byte that differs: a diff of
        // megabytes would take the test's memory.
        auto written = qt::read_file(out / "json" / "whatsapp_export.json");
        auto want = dumped.dump(2);
        // std::mismatch stops at the end of the shorter text, so when one is only the beginning of
        // the other the reported byte is the length of the shorter one.
        EXPECT_TRUE(written == want)
            << "the export differs from byte "
            << std::distance(written.begin(),
                   std::mismatch(written.begin(), written.end(), want.begin(), want.end()).first)
            << " of " << want.size();
        QZ_MUST(write_whatsapp_csv_export(backup, jids, out / "csv", WhatsAppAccountType::Any));
        // The number of files catches one too many; the loop then compares the content of those
        // expected.
        EXPECT_EQ(names_in(out / "csv").size(), csv_files.size());
        for (const auto& [name, csv] : csv_files)
            EXPECT_TRUE(qt::read_file(out / "csv" / name) == csv) << name;
    }
}

// Exports into one folder at the same moment never share a temporary file.
TEST(WhatsAppExports, RunsConcurrentlyIntoOneFolder)
{
    auto out = fresh_folder("concurrent");
    // Each thread gets an opened backup of its own, so the output folder is what the two have in
    // common.
    auto backup_a = opened("standard");
    auto backup_b = opened("standard");
    auto run = [&](const backup::format::OpenedBackup& backup, bool* ok) {
        *ok = true;
        // Ten rounds on each side give the exports many chances to overlap. After a failure the &&
        // skips the remaining exports and the flag stays false.
        for (int i = 0; i < 10; ++i)
            *ok = *ok
                && write_whatsapp_json_export(backup, { ayse_jid, group_jid }, out, WhatsAppAccountType::Any)
                       .has_value();
    };
    bool ok_a = false;
    bool ok_b = false;
    // Each flag is written by one thread and read here only after join(), so it needs no lock.
    std::thread a(run, std::cref(backup_a), &ok_a);
    std::thread b(run, std::cref(backup_b), &ok_b);
    a.join();
    b.join();
    EXPECT_TRUE(ok_a);
    EXPECT_TRUE(ok_b);
    EXPECT_EQ(names_in(out), std::set<std::string> { "whatsapp_export.json" });
    // With exceptions turned off, a broken file parses to a discarded value, which is not an
    // array, so the check fails instead of throwing.
    EXPECT_TRUE(
        nlohmann::json::parse(qt::read_file(out / "whatsapp_export.json"), nullptr, false).is_array());
}

} // namespace

// A chat's file that cannot be written (here larger than the process may
// write) ends the CSV export with the write's error: the chats before it are
// in place, whole; neither it nor any chat after it has a file, and no
// temporary file is left.
TEST(WhatsAppExports, ACsvFileThatCannotBeWrittenLeavesTheChatsBeforeIt)
{
    auto backup = opened("large-chat");
    auto chats = QZ_MUST(read_whatsapp_chats(backup, WhatsAppAccountType::Any));
    ASSERT_EQ(chats.size(), 3u);
    auto whole = fresh_folder("unlimited");
    std::vector<std::string> jids;
    for (const auto& chat : chats)
        jids.push_back(chat.jid);
    // A first export without a limit gives the real file sizes, from which the limit is chosen,
    // and the bytes to compare with later.
    QZ_MUST(write_whatsapp_csv_export(backup, jids, whole, WhatsAppAccountType::Any));
    // The large chat between two small ones.
    std::vector<std::pair<std::string, std::uintmax_t>> files; // name, size, in the order of `jids`
    for (const auto& jid : jids)
        files.emplace_back(csv_file_stem_for_jid(jid) + ".csv", 0);
    for (auto& [name, size] : files)
        size = fs::file_size(whole / name);
    auto largest = std::max_element(
        files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::size_t large = static_cast<std::size_t>(largest - files.begin());
    // The three indexes add up to 3, so the last one is what remains: with the large chat at 1 the
    // small ones are 0 and 2, with it at 0 they are 1 and 2.
    std::size_t first_small = large == 0 ? 1 : 0;
    std::size_t last_small = 3 - large - first_small;
    std::vector<std::string> ordered = { jids[first_small], jids[large], jids[last_small] };
    // The register's list of unfinished files is written under the same
    // limit, and no file is made that it cannot name: room for it too.
    auto limit = std::max<std::uintmax_t>({ files[first_small].second, files[last_small].second, 4096 }) + 1;
    // Makes sure that the large file really goes over the limit; otherwise the export would
    // succeed and the test would prove nothing.
    ASSERT_LT(limit, files[large].second);

    auto out = fresh_folder("limited");
    Result<WhatsAppExportResult> limited;
    {
        rlimit before {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write fail with an error that the export can report, so this has to come before the
        // limit is set.
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        // Only the soft limit is lowered. The hard one stays, which lets the process raise the
        // soft limit again without special rights.
        small.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit holds for the whole process, so the result is only stored here and checked
        // after the limit is back: a failing ASSERT at this point would return and leave later
        // tests under it.
        limited = write_whatsapp_csv_export(backup, ordered, out, WhatsAppAccountType::Any);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, old_handler);
    }
    ASSERT_FALSE(limited);
    // rfind() from position 0 asks whether the text starts with these words; what the system adds
    // after them is left open.
    EXPECT_EQ(limited.error().text().rfind("Failed to write temporary file: ", 0), 0u)
        << limited.error().text();
    // The large chat and the small one after it are both absent, which shows that the export
    // stopped at the failure and did not go on to the next chat.
    EXPECT_EQ(names_in(out), std::set<std::string> { files[first_small].first });
    EXPECT_TRUE(
        qt::read_file(out / files[first_small].first) == qt::read_file(whole / files[first_small].first));
}

namespace {

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text)
{
    // Only text that ends in a line feed becomes a line, so "a\nb\nc" gives "a" and "b". Carriage
    // returns stay inside their line. Since csv_escape turns line feeds into spaces, a line of an
    // export is one whole row.
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

} // namespace

// One message of 65 MiB, past SQLite's limit for the readers, costs that
// message alone: the chats, the chat's messages (as a list and as the page's
// JSON) and the CSV and JSON exports answer every other row as the store
// without it does, and the message itself cut and marked.
TEST(WhatsAppExports, AnOversizedMessageCostsItselfAlone)
{
    auto folder = fresh_folder("oversized-message");
    auto copy = folder / "backup";
    // The test changes a message, so it works on a copy and leaves the generated backup as it is
    // for the others.
    fs::copy(generated("standard").path, copy, fs::copy_options::recursive);
    {
        auto index = QZ_MUST(core::open_sqlite_immutable(copy / "Manifest.db"));
        // Files in a backup are stored under their id, in a folder named by the id's first two
        // characters: "ab12" would be at "ab/ab12". The index gives the id for the store's path.
        auto found = QZ_MUST(core::Statement::prepare(
            index.get(), "SELECT fileID FROM Files WHERE relativePath = 'ChatStorage.sqlite'"));
        auto id = QZ_MUST(found.single_text());
        ASSERT_TRUE(id);
        auto store = QZ_MUST(core::open_sqlite_for_writing(copy / id->substr(0, 2) / *id));
        // In SQLite's printf the precision of %c repeats the character, so the database builds the
        // 68,157,440 letters itself and the statement stays short.
        auto update = fmt::format(
            "UPDATE ZWAMESSAGE SET ZTEXT = 'Uzun ' || printf('%.*c', {}, 'u') WHERE Z_PK = 2", 65 << 20);
        ASSERT_TRUE(core::execute_sql(store.get(), update.c_str()));
    }
    auto original = opened("standard");
    auto huge = QZ_MUST(backup::format::OpenedBackup::open(copy, qt::test_sessions()));

    auto chats = read_whatsapp_chats(huge, WhatsAppAccountType::Standard);
    ASSERT_TRUE(chats) << chats.error().text();
    auto chats_before = QZ_MUST(read_whatsapp_chats(original, WhatsAppAccountType::Standard));
    ASSERT_EQ(chats->size(), chats_before.size());
    // Message 2 is not the last of its chat, so its size must not show in the chat list at all.
    // Comparing the records as JSON covers the fields that to_json writes.
    for (std::size_t i = 0; i < chats->size(); ++i)
        EXPECT_EQ(nlohmann::json(to_json((*chats)[i])), nlohmann::json(to_json(chats_before[i])));

    auto messages = read_whatsapp_messages(huge, ayse_jid, WhatsAppAccountType::Standard);
    ASSERT_TRUE(messages) << messages.error().text();
    auto before = QZ_MUST(read_whatsapp_messages(original, ayse_jid, WhatsAppAccountType::Standard));
    ASSERT_EQ(messages->size(), before.size());
    // Set once message 2 is met, so the test cannot pass with that row missing or under another
    // id.
    bool cut = false;
    for (std::size_t i = 0; i < messages->size(); ++i) {
        auto& message = (*messages)[i];
        if (message.id != 2) {
            EXPECT_EQ(nlohmann::json(to_json(message)), nlohmann::json(to_json(before[i])));
            continue;
        }
        cut = true;
        ASSERT_TRUE(message.text);
        EXPECT_TRUE(message.text->starts_with("Uzun uuu"));
        EXPECT_TRUE(message.text->ends_with("\u2026"));
        // The 3 is the length of the ellipsis in UTF-8, which is added after the bytes that are
        // kept.
        EXPECT_LE(message.text->size(), core::oversized_value_kept_bytes + 3);
        // With the text put back, one comparison covers the other fields of the row. `message` is
        // a reference, so from here on the list itself holds the original text.
        message.text = before[i].text;
        EXPECT_EQ(nlohmann::json(to_json(message)), nlohmann::json(to_json(before[i])));
    }
    EXPECT_TRUE(cut);
    {
        auto store = QZ_MUST(open_whatsapp_chat_storage(huge, WhatsAppAccountType::Standard));
        auto page = read_whatsapp_messages_json(store.db(), ayse_jid);
        ASSERT_TRUE(page) << page.error().text();
        auto listed = nlohmann::json::parse(*page);
        ASSERT_EQ(listed.size(), before.size());
        EXPECT_EQ(listed[1]["text"], *(*messages)[1].text);
    }

    const std::vector<std::string> jids = { ayse_jid, group_jid };
    auto written = write_whatsapp_csv_export(huge, jids, folder / "csv", WhatsAppAccountType::Standard);
    ASSERT_TRUE(written) << written.error().text();
    // The oversized message is still counted as exported.
    EXPECT_EQ(written->total_messages_count, 12u + 3u);
    QZ_MUST(write_whatsapp_csv_export(original, jids, folder / "csv-before", WhatsAppAccountType::Standard));
    for (const char* name : { "905551112233_s_whatsapp_net.csv", "120363012345678901_g_us.csv" }) {
        SCOPED_TRACE(name);
        auto lines = lines_of(qt::read_file(folder / "csv" / name));
        auto lines_before = lines_of(qt::read_file(folder / "csv-before" / name));
        ASSERT_EQ(lines.size(), lines_before.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // A row starts with its bare id, so "2," picks message 2 alone; message 12 starts with
            // "12,".
            if (!lines_before[i].starts_with("2,")) {
                EXPECT_EQ(lines[i], lines_before[i]);
                continue;
            }
            // On failure only the first 80 bytes are printed, because the line can be very long.
            EXPECT_TRUE(
                lines[i].starts_with("2,\"2023-03-08 20:27:40 UTC\",\"Outgoing\",\"\",\"Text\",\"Uzun uuu"))
                << lines[i].substr(0, 80);
            // The mark of the cut stands inside the field, just before its closing quote.
            EXPECT_TRUE(lines[i].ends_with("\u2026\""));
        }
    }
    auto json_written
        = write_whatsapp_json_export(huge, jids, folder / "json", WhatsAppAccountType::Standard);
    ASSERT_TRUE(json_written) << json_written.error().text();
    auto exported = nlohmann::json::parse(qt::read_file(folder / "json" / "whatsapp_export.json"));
    // The chats come in the order of `jids`: first the one with 12 messages, then the group with
    // 3.
    EXPECT_EQ(exported.at(0).at("messages").size(), 12u);
    EXPECT_EQ(exported.at(1).at("messages").size(), 3u);
}
