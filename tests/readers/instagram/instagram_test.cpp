// The Instagram data-download reader over download folders written by the
// tests as the download writes them (UTF-8 bytes escaped one character each),
// and its two commands through the real dispatcher.
#include "command_call.h"
#include "readers/instagram/instagram.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::readers::instagram;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Writes small download folders into a temporary home and compares what the reader makes of them.
// The first tests call the pure parts, text repair, thread parsing and date formatting, on tables
// of inputs; the rest go through the folders. There msg() and thread_json() build the content,
// thread() stores it as message_N.json in the thread's folder, and list_instagram_chats or
// get_instagram_thread_messages reads from the picked folder. The last test sends the same
// questions through the two commands.
void write_file(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A thread file with one message per (sender, timestamp, content) triple;
// null leaves a key out.
std::string thread_json(json title, json participants, json messages)
{
    // Starting from an empty object makes a call with three nulls give "{}" rather than "null". A
    // JSON object cannot hold a key twice, so the tests that need duplicate keys write their text
    // by hand.
    json file = json::object();
    if (!participants.is_null()) file["participants"] = participants;
    if (!messages.is_null()) file["messages"] = messages;
    if (!title.is_null()) file["title"] = title;
    return file.dump();
}

json msg(const char* sender, json timestamp, json content)
{
    json m = { { "sender_name", sender } };
    if (!timestamp.is_null()) m["timestamp_ms"] = timestamp;
    if (!content.is_null()) m["content"] = content;
    return m;
}

// Nothing exists under picked() until a test writes there: write_file() makes the folders on the
// way.
class InstagramDownload : public ::testing::Test {
protected:
    fs::path picked() const { return m_home.root() / "download"; }
    fs::path inbox() const { return picked() / "messages/inbox"; }
    void thread(const std::string& id, int number, std::string_view bytes) const
    {
        write_file(inbox() / id / ("message_" + std::to_string(number) + ".json"), bytes);
    }
    // The thread ids in the order the file system lists the inbox.
    std::vector<std::string> listing_order() const
    {
        // A directory iterator promises no order, so a test that depends on it must ask here
        // rather than assume sorted names.
        std::vector<std::string> ids;
        for (const auto& entry : fs::directory_iterator(inbox()))
            ids.push_back(entry.path().filename().string());
        return ids;
    }

    qt::TempHome m_home;
};

TEST(FixLatin1Mojibake, RepairsOnlyTextThatWasStoredByteForByte)
{
    struct Case {
        const char* name;
        std::string text;
        std::string fixed;
    };
    // The repair turns each character into the byte of the same value and keeps the result only if
    // it is valid UTF-8. U+00C5 U+009F become C5 9F, which is "ş". A lone "ö" would become F6, not
    // valid UTF-8, and stays. One character above U+00FF leaves the whole text as it is; "ğ",
    // U+011F, shows why this is checked: its low byte 1F alone would be valid.
    const Case cases[] = {
        { "Turkish letters as their bytes", "Ay\u00c5\u009fe \u00c3\u00b6z\u00c3\u00bcr", "Ayşe özür" },
        { "emoji as its bytes", "\u00f0\u009f\u0098\u0080", "\U0001F600" },
        { "plain ASCII", "Merhaba", "Merhaba" },
        { "a correct ö alone is not UTF-8 as a byte", "ö", "ö" },
        { "a correct İ lies above U+00FF", "İstanbul", "İstanbul" },
        { "a correct ğ whose low byte would pass", "ğ", "ğ" },
        { "mojibake beside a character above U+00FF", "\u00c3\u00b6 ş", "\u00c3\u00b6 ş" },
        { "empty", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fix_latin1_mojibake(c.text), c.fixed);
    }
}

TEST(ParseInstagramThread, ReadsTheKnownKeysAndIgnoresTheRest)
{
    // A null for timestamp_ms, content or videos reads like a missing key, and keys outside the
    // record, such as reactions with its nested values, are passed over. A timestamp of -1 is a
    // real date before 1970, not a mark for none.
    auto chat = parse_instagram_thread(R"({"participants": [{"name": "a", "x": 1}, {"name": "b"}],
        "messages": [{"sender_name": "a", "timestamp_ms": -1, "content": "c",
                      "photos": [{"uri": "p/1.jpg", "creation_timestamp": 1}], "videos": null,
                      "reactions": [{"reaction": "x", "actor": "b", "nested": {"a": [1, {"b": null}]}}]},
                     {"sender_name": "b", "timestamp_ms": null, "content": null,
                      "videos": [{"uri": "v/1.mp4"}]}],
        "title": "t", "is_still_participant": true, "thread_path": "inbox/t"}
        )");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->participants, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(chat->title, "t");
    ASSERT_EQ(chat->messages.size(), 2u);
    EXPECT_EQ(chat->messages[0].timestamp_ms, -1);
    EXPECT_EQ(chat->messages[0].content, "c");
    EXPECT_EQ(chat->messages[0].photos, (std::vector<std::string> { "p/1.jpg" }));
    EXPECT_TRUE(chat->messages[0].videos.empty());
    EXPECT_EQ(chat->messages[1].timestamp_ms, std::nullopt);
    EXPECT_EQ(chat->messages[1].content, std::nullopt);
    EXPECT_EQ(chat->messages[1].videos, (std::vector<std::string> { "v/1.mp4" }));

    // No key is required at the top: an empty object is a readable thread with nothing in it.
    auto empty = parse_instagram_thread("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->participants.empty() && empty->messages.empty() && !empty->title);
}

TEST(ParseInstagramThread, RefusesFilesThatAreNotExactlyTheRecord)
{
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    std::string deep = std::string(200, '[') + std::string(200, ']');
    const Case cases[] = {
        { "duplicate key at the top", R"({"title": "a", "title": "b"})", false },
        { "duplicate key in a message", R"({"messages": [{"sender_name": "a", "sender_name": "b"}]})",
            false },
        { "duplicate key in an ignored value", R"({"x": {"k": 1, "k": 2}})", false },
        { "same key in sibling objects", R"({"messages": [{"sender_name": "a"}, {"sender_name": "b"}]})",
            true },
        { "message without sender", R"({"messages": [{"content": "c"}]})", false },
        { "null sender", R"({"messages": [{"sender_name": null}]})", false },
        { "participant without name", R"({"participants": [{}]})", false },
        { "participant not an object", R"({"participants": ["a"]})", false },
        { "media without uri", R"({"messages": [{"sender_name": "a", "photos": [{}]}]})", false },
        { "photos not an array", R"({"messages": [{"sender_name": "a", "photos": {"uri": "u"}}]})", false },
        { "fraction as timestamp", R"({"messages": [{"sender_name": "a", "timestamp_ms": 1.5}]})", false },
        { "float as timestamp", R"({"messages": [{"sender_name": "a", "timestamp_ms": 1.0}]})", false },
        { "timestamp beyond 64 bits",
            R"({"messages": [{"sender_name": "a", "timestamp_ms": 9223372036854775808}]})", false },
        { "largest timestamp", R"({"messages": [{"sender_name": "a", "timestamp_ms": 9223372036854775807}]})",
            true },
        { "smallest timestamp",
            R"({"messages": [{"sender_name": "a", "timestamp_ms": -9223372036854775808}]})", true },
        { "timestamp as text", R"({"messages": [{"sender_name": "a", "timestamp_ms": "1"}]})", false },
        { "content as number", R"({"messages": [{"sender_name": "a", "content": 1}]})", false },
        { "title as number", R"({"title": 1})", false },
        { "text after the object", R"({} x)", false },
        { "second object", R"({}{})", false },
        { "white space after the object", "{}\n\t ", true },
        { "array instead of object", "[]", false },
        { "not UTF-8", "{\"title\": \"\xff\"}", false },
        { "lone surrogate", R"({"title": "\ud800"})", false },
        { "too deep", "{\"x\": " + deep + "}", false },
        { "empty file", "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_instagram_thread(c.text).has_value(), c.readable);
    }
}

TEST(InstagramDates, UtcMinutesFlooredToTheSecond)
{
    // Milliseconds are rounded down to seconds and the seconds are then dropped: -1 ms is second
    // -1, which is 23:59:59 on the last day of 1969, where rounding toward zero would give 1970. A
    // value too far off for a calendar date gives an empty string.
    EXPECT_EQ(format_instagram_date(0), "1970-01-01 00:00");
    EXPECT_EQ(format_instagram_date(-1), "1969-12-31 23:59");
    EXPECT_EQ(format_instagram_date(1'700'000'000'000), "2023-11-14 22:13");
    EXPECT_EQ(format_instagram_date(std::numeric_limits<std::int64_t>::max()), "");
}

TEST_F(InstagramDownload, ListsThreadsNewestFirstWithRepairedNames)
{
    // This thread is dated by its first entry, 1700000000000. The second is later, 1800000000000,
    // and would put the thread ahead of photo_3 at 1750000000000 if the newest entry were searched
    // for.
    thread("ayse_1", 1,
        thread_json("Ay\u00c5\u009fe",
            json::array({ { { "name", "Ay\u00c5\u009fe" } }, { { "name", "İstanbul Kulübü" } } }),
            json::array({ msg("Ay\u00c5\u009fe", 1'700'000'000'000, "G\u00c3\u00bcnayd\u00c4\u00b1n"),
                msg("ben", 1'800'000'000'000, "sonra") })));
    // Later files play no part in the list: messageCount stays 2 where both files together hold 4.
    thread("ayse_1", 2, thread_json(nullptr, nullptr, json::array({ msg("x", 1, "x"), msg("y", 2, "y") })));
    // Without a title the thread id stands in, and without a date the thread goes after the dated
    // ones.
    thread("bare_2", 1, thread_json(nullptr, nullptr, json::array()));
    thread("photo_3", 1,
        thread_json("Foto", nullptr,
            json::array({ { { "sender_name", "a" }, { "timestamp_ms", 1'750'000'000'000 },
                { "photos", { { { "uri", "your_activity/photos/1.jpg" } } } } } })));
    // A message without a sender makes message_1.json unreadable, which drops the thread without
    // failing the list; so do the duplicate title in dup_5 and the lack of any file in empty_6.
    thread("broken_4", 1, thread_json("Kırık", nullptr, json::array({ { { "content", "no sender" } } })));
    thread("dup_5", 1, R"({"title": "a", "title": "b"})");
    write_file(inbox() / "not_a_thread.json", "{}");
    fs::create_directories(inbox() / "empty_6");

    auto chats = list_instagram_chats(picked());
    ASSERT_TRUE(chats) << chats.error().text();
    std::vector<json> listed;
    for (const auto& chat : *chats)
        listed.push_back(to_json(chat));
    EXPECT_EQ(listed,
        (std::vector<json> {
            json::parse(R"({"threadId": "photo_3", "title": "Foto", "participants": [], "messageCount": 1,
                "lastMessageText": null, "lastMessageDate": 1750000000000, "formattedDate": "2025-06-15 15:06"})"),
            // The first entry of message_1.json, whatever the others hold.
            json::parse(
                R"({"threadId": "ayse_1", "title": "Ayşe", "participants": ["Ayşe", "İstanbul Kulübü"],
                "messageCount": 2, "lastMessageText": "Günaydın", "lastMessageDate": 1700000000000,
                "formattedDate": "2023-11-14 22:13"})"),
            json::parse(R"({"threadId": "bare_2", "title": "bare_2", "participants": [], "messageCount": 0,
                "lastMessageText": null, "lastMessageDate": null, "formattedDate": ""})"),
        }));
}

TEST_F(InstagramDownload, EqualAndMissingDatesKeepTheListingOrder)
{
    // Threads a to c share the timestamp 5 and d to f have no message. The sort must be stable and
    // put undated threads last, so both groups keep the order in which the folder was listed.
    for (const char* id : { "a", "b", "c", "d", "e", "f" })
        thread(id, 1,
            thread_json(nullptr, nullptr,
                std::string_view(id) < "d" ? json::array({ msg("s", 5, nullptr) }) : json::array()));
    auto chats = list_instagram_chats(picked());
    ASSERT_TRUE(chats);
    std::vector<std::string> dated, undated;
    for (const auto& id : listing_order())
        (id < "d" ? dated : undated).push_back(id);
    std::vector<std::string> ids;
    for (const auto& chat : *chats)
        ids.push_back(chat.thread_id);
    dated.insert(dated.end(), undated.begin(), undated.end());
    EXPECT_EQ(ids, dated);
}

TEST_F(InstagramDownload, ThreadMessagesAcrossFilesOldestFirst)
{
    // message_1.json unreadable: left out of the list, but later files still read.
    thread("t_1", 1, thread_json(nullptr, nullptr, json::array({ { { "content", "no sender" } } })));
    // Entries 0 and 2 share the timestamp 20 with one in file 4, so their expected order rests on
    // a stable sort. Entry 1 has no timestamp and is given 0, which places it before them.
    thread("t_1", 2,
        thread_json(nullptr, nullptr,
            json::array({ msg("B\u00c3\u00bclent", 20, "ikinci dosya"), msg("a", nullptr, nullptr),
                { { "sender_name", "a" }, { "timestamp_ms", 20 }, { "photos", { { { "uri", "p.jpg" } } } },
                    { "videos", { { { "uri", "v.mp4" } } } } } })));
    thread("t_1", 3, R"({"messages": [{"sender_name": "d", "sender_name": "d"}]})"); // duplicate key: skipped
    thread(
        "t_1", 4, thread_json(nullptr, nullptr, json::array({ msg("c", -1, "önce"), msg("c", 20, "eşit") })));
    // Files are read by counting up until a number is missing. With no message_5.json this one is
    // not reached, though the unreadable files 1 and 3 did not stop the count.
    thread("t_1", 6, thread_json(nullptr, nullptr, json::array({ msg("after the gap", 1, nullptr) })));

    std::vector<json> messages;
    for (const auto& message : get_instagram_thread_messages(picked(), "t_1"))
        messages.push_back(to_json(message));
    // An id is made of the thread id, the file number and the place in that file: t_1_4_0 is the
    // first entry of message_4.json.
    auto expected = json::parse(R"([
        {"id": "t_1_4_0", "senderName": "c", "timestampMs": -1, "formattedDate": "1969-12-31 23:59",
         "content": "önce", "isFromMe": false, "photos": [], "videos": []},
        {"id": "t_1_2_1", "senderName": "a", "timestampMs": 0, "formattedDate": "1970-01-01 00:00",
         "content": null, "isFromMe": false, "photos": [], "videos": []},
        {"id": "t_1_2_0", "senderName": "Bülent", "timestampMs": 20, "formattedDate": "1970-01-01 00:00",
         "content": "ikinci dosya", "isFromMe": false, "photos": [], "videos": []},
        {"id": "t_1_2_2", "senderName": "a", "timestampMs": 20, "formattedDate": "1970-01-01 00:00",
         "content": null, "isFromMe": false, "photos": ["p.jpg"], "videos": ["v.mp4"]},
        {"id": "t_1_4_1", "senderName": "c", "timestampMs": 20, "formattedDate": "1970-01-01 00:00",
         "content": "eşit", "isFromMe": false, "photos": [], "videos": []}])");
    EXPECT_EQ(json(messages), expected);
    // The list relies on message_1.json alone, so a thread can be absent from it and still have
    // messages to show.
    auto chats = list_instagram_chats(picked());
    ASSERT_TRUE(chats);
    EXPECT_TRUE(chats->empty());
}

TEST_F(InstagramDownload, ThreadIdsThatAreNotOneFolderNameReadNothing)
{
    // "..", read as a folder, would be the inbox's parent, which holds a file.
    write_file(picked() / "messages/message_1.json",
        thread_json(nullptr, nullptr, json::array({ msg("x", 1, "x") })));
    thread("t", 1, thread_json(nullptr, nullptr, json::array({ msg("x", 1, "x") })));
    // Shows that "t" can be read, so the empty results below come from the ids.
    EXPECT_EQ(get_instagram_thread_messages(picked(), "t").size(), 1u);
    // The length in std::string("t\0x", 3) keeps the zero byte; cut off there, the id would be
    // "t", a thread that exists.
    for (std::string id :
        std::vector<std::string> { "..", ".", "", "inbox/t", "../inbox/t", std::string("t\0x", 3) }) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(get_instagram_thread_messages(picked(), id).empty());
    }
    // The same for the folder: a system call would stop at the zero byte and find the download, so
    // the path is refused with the error for an invalid argument.
    auto with_nul = fs::path(picked().string() + std::string("\0x", 2));
    EXPECT_TRUE(get_instagram_thread_messages(with_nul, "t").empty());
    EXPECT_EQ(list_instagram_chats(with_nul).error().text(),
        "Instagram klasörü okunamadı: Invalid argument (os error 22)");
}

TEST_F(InstagramDownload, FindsTheInboxInEitherLayoutOrThePickedFolder)
{
    auto one = [](const char* title) { return thread_json(title, nullptr, json::array()); };
    write_file(picked() / "your_instagram_activity/messages/inbox/new/message_1.json", one("new layout"));
    EXPECT_EQ(locate_instagram_inbox(picked()), picked() / "your_instagram_activity/messages/inbox");
    EXPECT_EQ(list_instagram_chats(picked())->at(0).title, "new layout");
    thread("old", 1, one("old layout"));
    EXPECT_EQ(locate_instagram_inbox(picked()), inbox()); // the first layout wins
    EXPECT_EQ(list_instagram_chats(picked())->at(0).title, "old layout");
    EXPECT_EQ(list_instagram_chats(inbox())->at(0).title, "old layout"); // the inbox picked itself
    EXPECT_EQ(locate_instagram_inbox(inbox()), inbox());

    // A symbolic link to a thread folder is followed; a FIFO as a thread file
    // is skipped without waiting for a writer.
    fs::create_directory_symlink(inbox() / "old", inbox() / "linked");
    fs::create_directories(inbox() / "fifo");
    // Opening a FIFO for reading normally blocks until something opens it for writing, so a reader
    // that did not look at the file type first would hang here rather than fail an expectation.
    ASSERT_EQ(::mkfifo((inbox() / "fifo/message_1.json").c_str(), 0600), 0);
    auto chats = list_instagram_chats(picked());
    ASSERT_TRUE(chats);
    // A set, because these threads have no dates and come in listing order. The link counts as a
    // thread of its own under its own name.
    std::set<std::string> ids;
    for (const auto& chat : *chats)
        ids.insert(chat.thread_id);
    EXPECT_EQ(ids, (std::set<std::string> { "old", "linked" }));
    EXPECT_TRUE(get_instagram_thread_messages(picked(), "fifo").empty());
}

TEST_F(InstagramDownload, FolderWithoutThreadsAndMissingFolder)
{
    fs::create_directories(picked() / "other");
    write_file(picked() / "notes.txt", "x");
    // With neither layout present the picked folder itself is taken as the inbox. "other" is then
    // a thread folder without files, which gives an empty list, not an error.
    EXPECT_TRUE(list_instagram_chats(picked())->empty());
    EXPECT_TRUE(get_instagram_thread_messages(picked(), "other").empty());
    // A folder that cannot be listed is an error here, with the system's text and number, while
    // asking for messages below gives an empty list for the same folder.
    EXPECT_EQ(list_instagram_chats(picked() / "missing").error().text(),
        "Instagram klasörü okunamadı: No such file or directory (os error 2)");
    EXPECT_EQ(list_instagram_chats(picked() / "notes.txt").error().text(),
        "Instagram klasörü okunamadı: Not a directory (os error 20)");
    EXPECT_TRUE(get_instagram_thread_messages(picked() / "missing", "t").empty());
}

TEST_F(InstagramDownload, CommandsAnswerAsThePageReadsThem)
{
    thread("t_1", 1,
        thread_json("Başlık", json::array({ { { "name", "a" } } }), json::array({ msg("a", 60'000, "m") })));
    auto app = std::make_shared<shell::headless::HeadlessApplication>();
    // The command wraps the reader's result in "ok" or its message in "err". The timestamp of
    // 60000 ms is one minute after the epoch, hence 00:01.
    EXPECT_EQ(qt::call_command(app, "list_instagram_chats", { { "folderPath", picked().string() } }),
        json::parse(
            R"({"ok": [{"threadId": "t_1", "title": "Başlık", "participants": ["a"], "messageCount": 1,
            "lastMessageText": "m", "lastMessageDate": 60000, "formattedDate": "1970-01-01 00:01"}]})"));
    EXPECT_EQ(qt::call_command(app, "get_instagram_thread_messages",
                  { { "folderPath", picked().string() }, { "threadId", "t_1" } }),
        json::parse(R"({"ok": [{"id": "t_1_1_0", "senderName": "a", "timestampMs": 60000,
            "formattedDate": "1970-01-01 00:01", "content": "m", "isFromMe": false, "photos": [], "videos": []}]})"));
    EXPECT_EQ(qt::call_command(app, "list_instagram_chats", { { "folderPath", (picked() / "x").string() } }),
        json({ { "err", "Instagram klasörü okunamadı: No such file or directory (os error 2)" } }));
}

} // namespace
