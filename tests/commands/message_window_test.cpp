// The optional window on get_whatsapp_messages and get_sms_messages through
// the real dispatcher: the default answer stays the reader's list byte for
// byte, windows are slices of it (ranges, past the end), the search and the
// filter see the whole chat, and a store that changes is read again.
#include "backupgen.h"
#include "command_call.h"
#include "generated_backups_suite.h"
#include "readers/message_windows/kept_messages.h"
#include "readers/sms/sms_messages.h"
#include "readers/whatsapp/messages.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"
#include "test_registries.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Several literals below are written against this size: the window table uses offsets such as 990
// and 1000, and the media counts divide it by five. Changing it means reworking those rows too,
// and it has to stay a multiple of five for chat_size / 5 to be exact.
constexpr int chat_size = 1000;
// The same jid is spelled out inside the SQL of AChangedStoreIsReadAgain, so the two must change
// together.
constexpr const char* big_jid = "905550000000@s.whatsapp.net";
constexpr const char* turkish_jid = "905551230000@s.whatsapp.net";

// The class hands itself to its base as a template argument, which lets the base reach the static
// tree(). The "plain" backup is only ever read here, while "changing" has rows added to its
// stores.
class MessageWindows : public qt::GeneratedBackupsSuite<MessageWindows> {
public:
    static json tree()
    {
        // The search cases name these five messages by position, 0 to 4, so their order is part of
        // the test. Position 2 is the one record with a non-zero type and has an empty text;
        // position 4 has a plain "o" where the others have "ö", so a fold that went too far would
        // match it.
        json turkish_chat = { { "jid", turkish_jid }, { "name", "Muhasebe" },
            { "messages",
                { { { "text", "Fatura ödendi" }, { "date", 699000000.0 }, { "fromMe", 0 }, { "type", 0 } },
                    { { "text", "ÖDENDİ mi?" }, { "date", 699000010.0 }, { "fromMe", 1 }, { "type", 0 } },
                    { { "text", "" }, { "date", 699000020.0 }, { "fromMe", 0 }, { "type", 1 } },
                    { { "text", "Isparta'da \"ödendi\"\nyeni satır" }, { "date", 699000030.0 },
                        { "fromMe", 0 }, { "type", 0 } },
                    { { "text", "odendi değil" }, { "date", 699000040.0 }, { "fromMe", 0 },
                        { "type", 0 } } } } };
        // Both backups get the same content under different folders. The rows appended to
        // "changing" would otherwise break the exact counts that the other tests expect of
        // "plain", whatever order the tests run in.
        auto backup = [&](const char* folder) {
            return json {
                { "folder", folder },
                { "apps",
                    { { { "app", "whatsapp-store" }, { "companions", json::array() },
                          { "chats", { turkish_chat } },
                          { "generate",
                              { { "chats", 2 }, { "messagesPerChat", 3 },
                                  { "firstChatMessages", chat_size } } } },
                        { { "app", "sms" }, { "chats", json::array() }, { "journal", "delete" },
                            { "bulk",
                                { { "chats", 2 }, { "messages", 3 }, { "firstMessages", chat_size } } } } } }
            };
        };
        return { { "backups", { backup("plain"), backup("changing") } } };
    }

protected:
    // With the default empty window the arguments carry none of the window keys, and the command
    // answers with the bare list. Once a window key has a value, the answer is an object with
    // totals and a "messages" list.
    static json whatsapp(const char* folder, const char* jid, json window = json::object())
    {
        json args = { { "backupPath", backup(folder).path.string() }, { "chatJid", jid },
            { "accountType", "standard" } };
        // update() overwrites keys that already exist, so a window must not reuse one of the three
        // names set above.
        args.update(window);
        return args;
    }
    static json sms(const char* folder, json window = json::object())
    {
        // The identifier is that of the long generated chat, and it is repeated in the SQL that
        // appends an SMS.
        json args = { { "backupPath", backup(folder).path.string() }, { "chatIdentifier", "+905550000000" } };
        args.update(window);
        return args;
    }
    static json ids_of(const json& list)
    {
        // Comparing ids keeps a failure message short and still pins both the selection and its
        // order. A record without an id throws from at().
        json ids = json::array();
        for (const auto& message : list)
            ids.push_back(message.at("id"));
        return ids;
    }
    static json slice(const json& list, std::size_t from, std::size_t count)
    {
        json part = json::array();
        // The end is capped at the list's size, so a range may run past it. For 1000 records, from
        // 990 with count 100 stops at min(1000, 1090) and gives 10; from 1000 the loop never
        // starts and the result is an empty array, not null.
        for (std::size_t i = from; i < std::min(list.size(), from + count); ++i)
            part.push_back(list[i]);
        return part;
    }
    static fs::path stored_file(const char* folder, const char* app)
    {
        const auto& generated = backup(folder);
        const auto* database = generated.find_database(app);
        if (!database) throw std::runtime_error("no database of " + std::string(app));
        // A backup keeps each file in a folder named after the first two characters of its file
        // id, hence the substr. The path leads to the real stored file, so a write through it
        // changes what the commands read next.
        return generated.path / database->file_id.substr(0, 2) / database->file_id;
    }
};

// The library's own list, as the default answer must carry it unchanged.
std::string reader_list_whatsapp(const fs::path& folder, const char* jid)
{
    // The backup is opened directly, without the dispatcher, so the expected text does not pass
    // through the command that the test compares it with.
    auto opening = backup::format::OpenedBackup::open(folder, qt::test_sessions());
    auto text = readers::whatsapp::read_whatsapp_messages_json(
        opening.value(), jid, backup::raw::WhatsAppAccountType::Standard);
    return text.value();
}

// Like its WhatsApp counterpart, this returns the raw JSON text rather than parsed JSON, because
// the comparison must notice key order and spacing as well.
std::string reader_list_sms(const fs::path& folder, const char* identifier)
{
    auto opening = backup::format::OpenedBackup::open(folder, qt::test_sessions());
    return readers::sms::read_sms_messages_json(opening.value(), identifier).value();
}

TEST_F(MessageWindows, TheDefaultAnswerIsTheReadersListByteForByteWindowsOrNot)
{
    // One application serves both rounds. The windows asked at the end of round 0 therefore come
    // before the default answers of round 1, which is how the test sees whether a windowed call
    // affects a later default one.
    auto app = std::make_shared<shell::headless::HeadlessApplication>();
    auto expected_whatsapp = reader_list_whatsapp(backup("plain").path, big_jid);
    auto expected_sms = reader_list_sms(backup("plain").path, "+905550000000");
    // Before any window, after one (the kept reading changes nothing), and
    // with null for the window's keys (absent, as the dispatcher reads them).
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto plain = qt::call(app, "get_whatsapp_messages", whatsapp("plain", big_jid));
        ASSERT_TRUE(plain.ok) << plain.text;
        EXPECT_EQ(plain.text, expected_whatsapp);
        // Explicit nulls must not switch the answer to the windowed object: the text has to equal
        // the bare list again.
        auto nulls = qt::call(app, "get_whatsapp_messages",
            whatsapp(
                "plain", big_jid, { { "offset", nullptr }, { "limit", nullptr }, { "query", nullptr } }));
        EXPECT_EQ(nulls.text, expected_whatsapp);
        auto texts = qt::call(app, "get_sms_messages", sms("plain"));
        ASSERT_TRUE(texts.ok) << texts.text;
        EXPECT_EQ(texts.text, expected_sms);
        // These calls are here for their effect on the next round; their content is checked by the
        // other tests.
        ASSERT_TRUE(
            qt::call(app, "get_whatsapp_messages", whatsapp("plain", big_jid, { { "offset", 10 } })).ok);
        ASSERT_TRUE(qt::call(app, "get_sms_messages", sms("plain", { { "limit", 10 } })).ok);
    }
    // The whole window's records are the default list's, byte for byte.
    auto whole = qt::call(app, "get_whatsapp_messages", whatsapp("plain", big_jid, { { "offset", 0 } }));
    auto at = whole.text.find(R"("messages":)");
    ASSERT_NE(at, std::string::npos) << whole.text.substr(0, 200);
    // The marker "messages": is 11 characters long, so the list starts at at + 11. Taking off 12
    // in the length also drops the object's closing brace. For {"offset":0,"messages":[]} at is 12
    // and the size 26, which leaves 26 - 12 - 12 = 2 characters, "[]". This works as long as
    // "messages" is the last key.
    EXPECT_EQ(whole.text.substr(at + 11, whole.text.size() - at - 12), expected_whatsapp);
    auto sms_whole = qt::call(app, "get_sms_messages", sms("plain", { { "offset", 0 } }));
    at = sms_whole.text.find(R"("messages":)");
    EXPECT_EQ(sms_whole.text.substr(at + 11, sms_whole.text.size() - at - 12), expected_sms);
}

TEST_F(MessageWindows, AWindowIsTheSliceOfTheWholeListAndPastTheEndIsEmpty)
{
    auto app = std::make_shared<shell::headless::HeadlessApplication>();
    auto whole_whatsapp = qt::call(app, "get_whatsapp_messages", whatsapp("plain", big_jid)).value();
    auto whole_sms = qt::call(app, "get_sms_messages", sms("plain")).value();
    // The table's literal offsets and counts hold only for lists of exactly this length, so the
    // test stops here if the generated chats differ.
    ASSERT_EQ(whole_whatsapp.size(), chat_size);
    ASSERT_EQ(whole_sms.size(), chat_size);
    struct Case {
        json window;
        std::size_t offset; // as answered
        std::size_t count;
    };
    // Offsets beyond the end are answered as the list's size, so 5000000000, which does not fit in
    // 32 bits, comes back as 1000. The last row gives the largest unsigned 64-bit number as limit,
    // which must be accepted and return the whole list.
    const Case cases[] = {
        { { { "offset", 0 }, { "limit", 50 } }, 0, 50 },
        { { { "offset", 400 }, { "limit", 100 } }, 400, 100 },
        { { { "offset", 990 }, { "limit", 100 } }, 990, 10 }, // runs into the end
        { { { "offset", 999 }, { "limit", 1 } }, 999, 1 },
        { { { "offset", 1000 }, { "limit", 10 } }, 1000, 0 }, // just past the end
        { { { "offset", 5000000000LL }, { "limit", 10 } }, 1000, 0 }, // far past it, clipped
        { { { "offset", 10 }, { "limit", 0 } }, 10, 0 },
        { { { "offset", 970 } }, 970, 30 }, // no limit: the rest
        { { { "limit", 7 } }, 0, 7 }, // no offset: from the start
        { { { "offset", 0 }, { "limit", 18446744073709551615ULL } }, 0, 1000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window.dump());
        // Each window is asked of both commands, since the two must follow the same slicing rules.
        for (bool is_sms : { false, true }) {
            SCOPED_TRACE(is_sms ? "sms" : "whatsapp");
            auto reply = is_sms
                ? qt::call(app, "get_sms_messages", sms("plain", c.window))
                : qt::call(app, "get_whatsapp_messages", whatsapp("plain", big_jid, c.window));
            ASSERT_TRUE(reply.ok) << reply.text;
            auto answer = reply.ordered();
            const auto& whole = is_sms ? whole_sms : whole_whatsapp;
            // Without a query or filter the selection is the whole chat, so total and messageCount
            // agree. Neither shrinks with the limit.
            EXPECT_EQ(answer.at("total"), chat_size);
            EXPECT_EQ(answer.at("messageCount"), chat_size);
            EXPECT_EQ(answer.at("offset"), c.offset);
            // The messages are converted to plain json before comparing, the type that slice()
            // returns. The expected records come from the default answer, so this ties the two
            // forms of the command together.
            EXPECT_EQ(json(answer.at("messages")), slice(whole, c.offset, c.count));
        }
    }
    // A chat that matches nothing is an empty window, not a failure.
    auto none = qt::call(app, "get_whatsapp_messages",
        whatsapp("plain", "000@s.whatsapp.net", { { "offset", 0 }, { "limit", 10 } }));
    // Parsed values are compared, so the key order is not pinned here. The zero counts and the
    // empty list must all be present.
    EXPECT_EQ(none.value(),
        json::parse(R"({"total":0,"messageCount":0,"mediaCount":0,"textBytes":0,"offset":0,"messages":[]})"));
}

TEST_F(MessageWindows, TheSearchAndTheFilterSeeTheWholeChatWithTheTurkishFold)
{
    auto app = std::make_shared<shell::headless::HeadlessApplication>();
    // Returns the selection's total next to the ids, so that a right list with a wrong count still
    // fails. The windows passed here have no offset or limit, and the whole selection comes back.
    auto ids = [&](const char* jid, json window) {
        auto answer = qt::call(app, "get_whatsapp_messages", whatsapp("plain", jid, window)).value();
        return std::pair { answer.at("total").get<std::size_t>(), ids_of(answer.at("messages")) };
    };
    auto whole = qt::call(app, "get_whatsapp_messages", whatsapp("plain", turkish_jid)).value();
    // Turns a position in the chat into the record's id, so the table need not know which ids the
    // generator gave out.
    auto id = [&](std::size_t i) { return whole.at(i).at("id"); };
    struct Case {
        const char* query;
        const char* filter;
        json expected; // positions in the whole chat
    };
    // The fold must bring "I", "İ" and "i" together: "ÖDENDI", "ÖDENDİ" and "ödendi" all find
    // positions 0, 1 and 3. It must keep "ö" apart from "o", so "odendi" finds just position 4.
    // When a query and a filter are both given, a record has to pass both: "ödendi" with "media"
    // finds nothing, as its three matches are text messages.
    const Case cases[] = {
        { "ödendi", "", { 0, 1, 3 } }, // "ÖDENDİ" folds to it; "odendi" does not
        { "ÖDENDİ", "", { 0, 1, 3 } },
        { "ÖDENDI", "", { 0, 1, 3 } }, // the dotless capital too
        { "ISPARTA", "", { 3 } },
        { "\"ödendi\"\nyeni", "", { 3 } }, // escapes in the stored JSON are searched as text
        { "odendi", "", { 4 } },
        { "", "media", { 2 } },
        { "", "text", { 0, 1, 3, 4 } },
        { "photo", "", { 2 } }, // the placeholder "[Photo]" is the text
        { "[photo]", "media", { 2 } },
        { "ödendi", "media", json::array() },
        { "UTC", "text", { 0, 1, 3, 4 } }, // the formatted date is searched
        { "   ", "", { 0, 1, 2, 3, 4 } }, // blank: no search
        { "", "all", { 0, 1, 2, 3, 4 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.filter);
        json expected = json::array();
        for (const auto& position : c.expected)
            expected.push_back(id(position.get<std::size_t>()));
        auto [total, found] = ids(turkish_jid, { { "query", c.query }, { "filter", c.filter } });
        EXPECT_EQ(total, expected.size());
        EXPECT_EQ(found, expected);
    }

    // Over the long chat: windows of the selection, whose total is its own
    // while the chat's counts stay the whole chat's.
    auto first = qt::call(app, "get_whatsapp_messages",
        whatsapp("plain", big_jid, { { "filter", "media" }, { "offset", 0 }, { "limit", 3 } }))
                     .value();
    // Every fifth message of the long chat is media, which makes 1000 / 5 = 200. The total is that
    // of the selection and does not drop to the limit of 3.
    EXPECT_EQ(first.at("total"), chat_size / 5);
    EXPECT_EQ(first.at("messageCount"), chat_size);
    EXPECT_EQ(first.at("mediaCount"), chat_size / 5);
    auto all = qt::call(app, "get_whatsapp_messages", whatsapp("plain", big_jid)).value();
    // The media records sit at positions 4, 9 and 14. Had the window been cut before filtering,
    // the first three messages would have held no media and the list would be empty.
    EXPECT_EQ(ids_of(first.at("messages")), ids_of(json::array({ all[4], all[9], all[14] })));
    // The match lies at position 998 although the window ends at 10, so the query has to run over
    // the whole chat first. The capitals also show that the search ignores case.
    auto far = qt::call(app, "get_whatsapp_messages",
        whatsapp("plain", big_jid, { { "query", "MESAJ 998 /" }, { "offset", 0 }, { "limit", 10 } }))
                   .value();
    EXPECT_EQ(far.at("total"), 1);
    EXPECT_EQ(ids_of(far.at("messages")), ids_of(json::array({ all[998] })));
    // The text bytes are those of the texts as the page counts them.
    std::uint64_t bytes = 0;
    for (const auto& message : all)
        if (message.at("text").is_string()) bytes += message.at("text").get<std::string>().size();
    // size() counts UTF-8 bytes, not letters, and null texts add nothing. The figure is taken from
    // the media-filtered answer, so textBytes must cover the whole chat whatever the filter is.
    EXPECT_EQ(first.at("textBytes"), bytes);

    // The SMS search: the text as the page shows it.
    auto sms_all = qt::call(app, "get_sms_messages", sms("plain")).value();
    // One number lies near the end and one near the start. The zero padding keeps each match
    // unique: 3 becomes "MESAJ 0000003", which is not part of the text numbered 13 or 300.
    for (int n : { 998, 3 }) {
        SCOPED_TRACE(n);
        auto found
            = qt::call(app, "get_sms_messages", sms("plain", { { "query", fmt::format("MESAJ {:07d}", n) } }))
                  .value();
        ASSERT_EQ(found.at("total"), 1) << sms_all[n].dump();
        EXPECT_EQ(found.at("messages"), json::array({ sms_all[n] }));
    }
}

TEST_F(MessageWindows, AChangedStoreIsReadAgain)
{
    auto app = std::make_shared<shell::headless::HeadlessApplication>();
    // The command is chosen by the arguments: chatJid belongs to WhatsApp, anything else goes to
    // SMS.
    auto window = [&](json args) {
        return qt::call(app, args.contains("chatJid") ? "get_whatsapp_messages" : "get_sms_messages", args)
            .value();
    };
    // The offset is 999. Before the change this window holds one record; afterwards it has room
    // for the added one at position 1000, which back() then returns.
    json last = { { "offset", chat_size - 1 }, { "limit", 5 } };
    // These two calls come first so that the application has already read both stores when the
    // files change. Without them the later windows would be first reads and prove nothing.
    ASSERT_EQ(window(whatsapp("changing", big_jid, last)).at("total"), chat_size);
    ASSERT_EQ(window(sms("changing", last)).at("total"), chat_size);

    // Writes through a connection of its own and closes it before the next command runs. An ASSERT
    // in here leaves just the lambda, not the test; the counts checked afterwards would then fail.
    auto append = [](const fs::path& file, const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    };
    // Copies the row with the highest key in the long chat, so the entity and session columns are
    // valid. The new key comes from the maximum of the whole table, because other chats share it.
    // The date is moved on by 1000 so that the message falls after the one it was copied from.
    append(stored_file("changing", "whatsapp-standard"),
        "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZMESSAGEDATE, ZISFROMME, ZTEXT) "
        "SELECT (SELECT max(Z_PK) FROM ZWAMESSAGE) + 1, Z_ENT, Z_OPT, ZCHATSESSION, ZMESSAGEDATE + 1000, 0, "
        "'eklenen mesaj' FROM ZWAMESSAGE WHERE Z_PK = (SELECT max(m.Z_PK) FROM ZWAMESSAGE m JOIN "
        "ZWACHATSESSION s ON m.ZCHATSESSION = s.Z_PK WHERE s.ZCONTACTJID = '905550000000@s.whatsapp.net')");
    // The message has to be inserted before its join row, because last_insert_rowid() gives the
    // latest insert on this connection. Without the join row the message would belong to no chat.
    append(stored_file("changing", "sms"),
        "INSERT INTO message (guid, text, date, is_from_me, service) VALUES ('ADDED-1', 'eklenen sms', "
        "900000000000000000, 1, 'SMS'); INSERT INTO chat_message_join (chat_id, message_id) SELECT c.ROWID, "
        "last_insert_rowid() "
        "FROM "
        "chat c WHERE c.chat_identifier = '+905550000000' LIMIT 1");

    auto whatsapp_after = window(whatsapp("changing", big_jid, last));
    EXPECT_EQ(whatsapp_after.at("total"), chat_size + 1);
    EXPECT_EQ(whatsapp_after.at("messages").back().at("text"), "eklenen mesaj");
    auto sms_after = window(sms("changing", last));
    EXPECT_EQ(sms_after.at("total"), chat_size + 1);
    EXPECT_EQ(sms_after.at("messages").back().at("text"), "eklenen sms");
}

// The kept reading itself: one read while the store's file keeps its stamp
// and the identity matches; a list of any record shape windowed as written.
TEST(KeptMessageReadings, ReadOnceWhileTheStoreFileIsUnchanged)
{
    qt::TempHome home;
    // sqlite3_open can create a database file but not the folders above it.
    fs::create_directories(home.tmp());
    auto file = home.tmp() / "store.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Creating a table forces SQLite to write the file, which gives the store something on disk
    // before the first reading.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    readers::message_windows::KeptMessageReadings readings;
    const readers::message_windows::MessageRecordKeys keys { { "text" }, "text", "mediaType" };
    int reads = 0;
    // Stands in for the expensive read of a store. The counter goes up on each call, so reads
    // tells whether an answer came from a kept reading or a new one.
    auto read = [&]() -> Result<std::string> {
        ++reads;
        return std::string(R"([{"id":1,"text":"a"},{"id":2,"text":null}])");
    };
    // A failure becomes -1, which can't be confused with the total of 2 that each successful
    // reading gives.
    auto total_of = [&](const char* kind, const char* identity, sqlite3* store) {
        auto kept = readings.kept(kind, identity, store, keys, read);
        return kept ? json::parse(kept.value()->window_json({})).at("total").get<int>() : -1;
    };
    struct Step {
        const char* kind;
        const char* identity;
        bool with_store;
        bool change_first;
        // Running count since the start of the test, not the reads of this step alone.
        int reads_after;
    };
    // Each kind holds one reading. The sms read leaves the whatsapp one in place, so the fourth
    // step stays at 2. Asking for "chat b" pushes "chat a" out, and going back to it costs the
    // fourth read.
    const Step steps[] = {
        { "whatsapp", "chat a", true, false, 1 },
        { "whatsapp", "chat a", true, false, 1 }, // kept
        { "sms", "chat a", true, false, 2 }, // another kind, its own reading
        { "whatsapp", "chat a", true, false, 2 }, // both kept
        { "whatsapp", "chat b", true, false, 3 }, // another chat replaces it
        { "whatsapp", "chat a", true, false, 4 },
        { "whatsapp", "chat a", true, true, 5 }, // the file changed
        { "whatsapp", "chat a", true, false, 5 },
        { "whatsapp", "chat a", false, false, 6 }, // no file to stamp: read each time
        { "whatsapp", "chat a", false, false, 7 },
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const auto& step = steps[i];
        if (step.change_first) {
            // The insert commits by itself, so the file has already changed when the same identity
            // is asked for again.
            ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        EXPECT_EQ(total_of(step.kind, step.identity, step.with_store ? db : nullptr), 2);
        EXPECT_EQ(reads, step.reads_after);
    }
    // The steps end at 7 reads, so the next call must bring the count to 8.
    readings.forget();
    EXPECT_EQ(total_of("whatsapp", "chat a", db), 2);
    EXPECT_EQ(reads, 8);
    // A failed read keeps nothing and answers its failure.
    auto failed
        = readings.kept("whatsapp", "chat c", db, keys, []() -> Result<std::string> { return fail("gone"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "gone");
    // The failing callback does not touch the counter, so the step from 8 to 9 belongs to this
    // call alone. The earlier reading of "chat a" did not survive the failed one of "chat c".
    EXPECT_EQ(total_of("whatsapp", "chat a", db), 2);
    EXPECT_EQ(reads, 9);
    // Closed last, because the calls above still pass this connection.
    sqlite3_close(db);
}

TEST(KeptMessages, WindowsAListOfAnyRecordShapeAsWritten)
{
    // Nested lists and objects, escapes, spaces between tokens: each record
    // comes back byte for byte.
    std::string list
        = R"([{"id":1,"text":"a \"b\" {c}","mediaType":0,"attachments":[{"f":"x]"},{"f":null}]},)"
          R"( {"id":2,"text":null,"mediaType":3} ,{"id":3,"text":"\u00d6DEND\u0130","mediaType":0}])";
    auto kept = readers::message_windows::KeptMessages::index(list, { { "text" }, "text", "mediaType" });
    ASSERT_EQ(kept->size(), 3u);
    struct Case {
        readers::message_windows::MessageWindowAsk ask;
        const char* expected;
    };
    // textBytes is 17 in each row: a "b" {c} has 9 bytes, ÖDENDİ has 8 in UTF-8, and the null text
    // none. The full window keeps the spaces between records, while a single record comes without
    // them. In the last row offset 7 is clipped to 1, the size of the selection, not to the chat's
    // 3.
    const Case cases[] = {
        { {},
            R"({"total":3,"messageCount":3,"mediaCount":1,"textBytes":17,"offset":0,"messages":[{"id":1,"text":"a \"b\" {c}","mediaType":0,"attachments":[{"f":"x]"},{"f":null}]}, {"id":2,"text":null,"mediaType":3} ,{"id":3,"text":"\u00d6DEND\u0130","mediaType":0}]})" },
        { { 1, 1, "", "" },
            R"({"total":3,"messageCount":3,"mediaCount":1,"textBytes":17,"offset":1,"messages":[{"id":2,"text":null,"mediaType":3}]})" },
        { { 0, std::nullopt, "ödendi", "" },
            R"({"total":1,"messageCount":3,"mediaCount":1,"textBytes":17,"offset":0,"messages":[{"id":3,"text":"\u00d6DEND\u0130","mediaType":0}]})" },
        { { 0, std::nullopt, "{C}", "text" },
            R"({"total":1,"messageCount":3,"mediaCount":1,"textBytes":17,"offset":0,"messages":[{"id":1,"text":"a \"b\" {c}","mediaType":0,"attachments":[{"f":"x]"},{"f":null}]}]})" },
        { { 0, std::nullopt, "", "media" },
            R"({"total":1,"messageCount":3,"mediaCount":1,"textBytes":17,"offset":0,"messages":[{"id":2,"text":null,"mediaType":3}]})" },
        { { 7, 2, "", "media" },
            R"({"total":1,"messageCount":3,"mediaCount":1,"textBytes":17,"offset":1,"messages":[]})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ask.query + "/" + c.ask.filter);
        EXPECT_EQ(kept->window_json(c.ask), c.expected);
    }
    // An empty list needs no key names and must still give the complete object with zero counts.
    EXPECT_EQ(readers::message_windows::KeptMessages::index("[]", {})->window_json({}),
        R"({"total":0,"messageCount":0,"mediaCount":0,"textBytes":0,"offset":0,"messages":[]})");
}

} // namespace
