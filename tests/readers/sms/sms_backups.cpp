/*
 * Describes a set of Messages backups as JSON, has the backup generator write them under a
 * temporary home, and hands them to the tests by folder name. The first call of generated(),
 * directly or through open_backup(), builds the whole tree and then overwrites pages of one
 * database; later calls only look folders up in that shared tree. A description that cannot be
 * generated or a folder that is not found aborts the test program, so callers get no null. Apart
 * from this, WarningCapture hooks into the Messages log target to collect what a reader logs.
 */
#include "sms_backups.h"
#include "test_registries.h"

#include "core/log.h"
#include "readers/sms/sms_database.h"
#include "temp_home.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace qt = quarnel::testing;
using nlohmann::json;

namespace sms_test {

namespace {

// Message ROWIDs follow the order of the messages below, from 1; the "sql"
// statements name them.
constexpr const char* main_chats = R"json([
 {"identifier": "+905551112233", "service": "SMS", "handles": ["+905551112233"], "messages": [
   {"text": "Merhaba", "date": 0, "handle": "+905551112233", "isRead": 1},
   {"text": "Tarihsiz", "date": null, "handle": "+905551112233", "isRead": 0},
   {"text": "Çok ileri", "date": 50000000000, "fromMe": true},
   {"text": "Elli saniye", "date": 50000000001, "handle": "+905551112233", "isRead": 0},
   {"text": "Yeni", "date": 700000000000000000, "handle": "+905551112233", "isRead": 1, "wal": true},
   {"text": "Gerçel", "date": 1, "handle": "+905551112233", "isRead": 1}]},
 {"identifier": "friend@example.com", "service": "iMessage", "displayName": "Arkadaşlar",
  "handles": ["friend@example.com", "+905554445566"], "messages": [
   {"text": " ", "date": 100, "fromMe": true},
   {"text": null, "date": 200, "handle": "friend@example.com", "isRead": 1,
    "attributedBody": {"mutable": true, "runs": [{"text": "Bak "},
      {"text": "\ufffc", "fileTransfer": "at_0_6C1E0002", "part": 1}]},
    "attachments": [
      {"filename": "~/Library/SMS/Attachments/ab/01/IMG_0001.HEIC", "mimeType": "image/heic",
       "transferName": "IMG_0001.HEIC", "content": "heic"},
      {"filename": "~/Library/SMS/Attachments/cd/02/kisi.vcf", "mimeType": "text/vcard",
       "transferName": "kişi.vcf", "content": "vcf"}]},
   {"text": "", "attributedBody": null, "date": 300, "fromMe": true},
   {"text": null, "date": 400, "fromMe": true, "attributedBody": {"runs": [{"text": "LONG200"}]}},
   {"text": null, "date": 500, "fromMe": true, "attributedBody": {"runs": [{"text": "LONG40000"}]}},
   {"text": null, "date": 600, "fromMe": true, "attributedBody": {"runs": [{"text": "LONG80000"}]}},
   {"text": "geçersiz", "date": 700, "fromMe": true},
   {"text": "", "date": 800, "handle": "friend@example.com", "isRead": 0,
    "attributedBody": {"runs": [{"text": "Son mesaj", "part": 0},
      {"text": " @Ali", "mention": "+905550001122", "part": 0}]}}]},
 {"identifier": "+905556667788", "service": "SMS", "values": {"service_name": null}, "messages": [
   {"text": "1", "date": 1, "service": "imessage", "handle": "+905556667788"},
   {"text": "2", "date": 2, "service": "IMESSAGE", "handle": "+905556667788"},
   {"text": "3", "date": 3, "service": " iMessage", "handle": "+905556667788"},
   {"text": "4", "date": 4, "values": {"service": null}, "handle": "+905556667788"},
   {"text": "5", "date": 5, "service": "   ", "handle": "+905556667788"},
   {"text": "6", "date": 6, "service": "SMS", "values": {"is_from_me": 2}, "handle": "+905556667788"},
   {"text": "7", "date": 7, "values": {"is_from_me": null}, "handle": "+905556667788"},
   {"text": "8", "date": 8, "fromMe": true}]},
 {"identifier": "+905559998877", "service": "SMS", "handles": ["+905559998877"], "messages": [
   {"text": "SMS tarafı", "date": 10, "handle": "+905559998877"}]},
 {"identifier": "+905559998877", "service": "iMessage", "handles": ["+905559998877"], "messages": [
   {"text": "iMessage tarafı", "date": 5, "handle": "+905559998877", "service": "iMessage"},
   {"text": "yine", "date": 15, "handle": "+905559998877", "service": "iMessage"}]},
 {"identifier": "bos@example.com", "service": "", "displayName": "   "},
 {"identifier": "", "service": "SMS", "messages": [{"text": "kimliksiz", "date": 30}]},
 {"identifier": null, "service": "SMS", "messages": [{"text": "boş kimlik", "date": 31}]},
 {"identifier": "+905550001122", "service": "SMS", "displayName": "  Ali  ", "messages": [
   {"text": "Selam", "date": 20, "handle": "+905550001122"}]},
 {"identifier": "+905550003344", "service": "SMS", "messages": [
   {"text": "Gerçel son", "date": 9000, "handle": "+905550003344"}]}
])json";

// Counts units, not bytes: a unit of several UTF-8 bytes gives a text longer than `count`. A count
// of 0 gives an empty text.
std::string repeated(std::string_view unit, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += unit;
    return out;
}

// The long archives: 200 bytes (a 2-byte length), 40,000 and 80,000 bytes (a
// 4-byte length; the emoji make the UTF-16 run length differ from the bytes).
json main_chats_json()
{
    auto chats = json::parse(main_chats);
    // Goes by position: the placeholders stand in the second conversation, so one inserted before
    // it would leave them unreplaced.
    for (auto& message : chats[1]["messages"]) {
        // The order matters: [] on a non-const json adds a missing key and turns a null into an
        // object, which would give an archive to messages described without one.
        if (!message.contains("attributedBody") || !message["attributedBody"].is_object()) continue;
        // A reference into `chats`, so the assignment below changes the description itself. Only
        // the first run of an archive is looked at.
        auto& run = message["attributedBody"]["runs"][0]["text"];
        for (const auto& [name, text] : long_texts())
            if (run == name) run = text;
    }
    return chats;
}

// Wraps one app's description into a backup with that single app; `app` is a copy, so the caller's
// json stays as it was.
json backup_with(const std::string& folder, json app)
{
    // "sms" is only the default: "ios5" passes its own "app" and keeps it.
    app["app"] = app.value("app", "sms");
    return { { "folder", folder }, { "apps", json::array({ app }) } };
}

json tree()
{
    // The ROWIDs count through all conversations: the first holds messages 1 to 6, so 6 is
    // "Gerçel"; the second holds 7 to 14, so 13 is "geçersiz"; 29 is the very last. A message
    // added anywhere but at the end shifts them. The dates have fractions because a column of
    // integer affinity would store 12.0 as the integer 12. The cast makes the invalid UTF-8 bytes
    // a text value instead of a blob.
    json main = { { "chats", main_chats_json() },
        { "sql",
            { "UPDATE message SET date = 12.5 WHERE ROWID = 6",
                "UPDATE message SET text = CAST(X'48C3FF21' AS TEXT) WHERE ROWID = 13",
                "UPDATE message SET date = 9000.5 WHERE ROWID = 29",
                "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (NULL, 1)" } } };
    json variant_chats = json::parse(R"json([
      {"identifier": "+905550000001", "messages": [{"text": "Ekli", "date": 10, "handle": "+905550000001",
        "attachments": [{"filename": "~/Library/SMS/Attachments/01/a.jpg", "mimeType": "image/jpeg",
                         "transferName": "a.jpg", "content": "a"},
                        {"filename": "~/Library/SMS/Attachments/02/b.jpg", "mimeType": "image/jpeg",
                         "transferName": "b.jpg", "content": "b"}]}]},
      {"identifier": "+905550000002", "messages": [{"text": "Sayı adlı", "date": 20}]}])json");
    // display_name is left out and added again as an extra column: under TEXT affinity SQLite
    // would store 42 as the text "42", while the conversations test expects a row skipped for
    // holding an INTEGER. ROWID 2 is the second conversation, so the first still lists.
    json variant = { { "chats", variant_chats },
        { "attachmentColumns",
            { { "filename", "file_name" }, { "mimeType", "mimeType" }, { "transferName", nullptr } } },
        { "omitColumns",
            {
                { "chat", json::array({ "display_name" }) },
            } },
        { "extraColumns",
            {
                { "chat", json::array({ "display_name" }) },
            } },
        { "sql", json::array({ "UPDATE chat SET display_name = 42 WHERE ROWID = 2" }) } };
    // Two handles would make this a group, and the first text exists only in an archive; the
    // tables and columns omitted below take both away. Two messages are received and one is sent,
    // hence the unread count of 2 that the test expects, although isRead is 1 here.
    json bare_chats = json::parse(R"json([
      {"identifier": "grup", "handles": ["+905550000001", "+905550000002"], "messages": [
        {"text": null, "attributedBody": "Arşivde", "date": 1, "handle": "+905550000001", "isRead": 1},
        {"text": "İki", "date": 2, "handle": "+905550000002", "isRead": 1,
         "attachments": [{"filename": "~/x.jpg", "content": "x"}]},
        {"text": "Üç", "date": 3, "fromMe": true}]}])json");
    json bare = { { "chats", bare_chats },
        { "omitTables", { "chat_handle_join", "attachment", "message_attachment_join" } },
        { "omitColumns", { { "message", json::array({ "attributedBody", "is_read" }) } } } };
    json with_attachment = json::parse(R"json([{"identifier": "+905550000009", "messages": [
        {"text": "Ekli", "date": 1, "attachments": [{"filename": "~/y.jpg", "content": "y"}]}]}])json");

    // "missing-columns" lacks columns in both tables because each reader checks its own table
    // first. "corrupt-page" uses a rollback journal: SQLite prefers a page's copy in a WAL to the
    // one in the database file, which could hide the overwritten pages.
    json backups
        = json::array({ backup_with("main", main), backup_with("variant", variant), backup_with("bare", bare),
            backup_with("sms-domain", { { "chats", with_attachment }, { "domain", "smsDomain" } }),
            backup_with("missing-columns",
                { { "omitColumns",
                    { { "chat", json::array({ "chat_identifier" }) },
                        { "message", json::array({ "date", "service" }) } } } }),
            backup_with("ios5", { { "app", "sms-ios5" } }),
            { { "folder", "garbage" },
                { "files",
                    { { { "domain", "HomeDomain" }, { "path", "Library/SMS/sms.db" },
                        { "content", "this is no database, only text of about forty bytes" } } } } },
            backup_with("corrupt-page", { { "chats", with_attachment }, { "journal", "delete" } }),
            { { "folder", "no-sms" } } });
    return { { "backups", backups } };
}

// What a failing disk sector leaves: the schema page intact, every page
// after it unreadable, so a statement prepares and fails at its first step.
void corrupt_pages_after_first(const qt::GeneratedBackups& backups)
{
    const auto* backup = backups.find("corrupt-page");
    const auto* database = backup ? backup->find_database("sms") : nullptr;
    // A backup, database or file that is not found ends as a null `file`, so the one check below
    // covers all three lookups.
    const auto* file = database ? backup->find_file(database->domain, database->relative_path) : nullptr;
    if (!file) {
        // ADD_FAILURE records the failure but does not stop, so the abort keeps the null `file`
        // from being used.
        ADD_FAILURE() << "corrupt-page has no sms.db";
        std::abort();
    }
    // Opened for reading and writing, which keeps the content; `out` alone would empty the file.
    std::fstream db(file->stored_path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char size_bytes[2] = {};
    // An SQLite header holds the page size at offset 16 as two big-endian bytes.
    db.seekg(16);
    db.read(reinterpret_cast<char*>(size_bytes), 2);
    // 65536 does not fit in two bytes and is stored as 1. Otherwise the bytes 0x10 0x00 give 0x10
    // << 8 | 0x00 = 4096.
    std::size_t page_size
        = size_bytes[0] == 0 && size_bytes[1] == 1 ? 65536 : size_bytes[0] << 8 | size_bytes[1];
    auto length = std::filesystem::file_size(file->stored_path);
    // Page 1 ends here. A file stream also needs a seek between a read and a following write.
    db.seekp(static_cast<std::streamoff>(page_size));
    // Keeps the file's length, so only the content of the pages is wrong. With 4096-byte pages and
    // a file of 40960 bytes, 36864 are overwritten. The file must be at least one page long, as
    // the subtraction is unsigned. 0xA5 is no valid b-tree page type, which SQLite reports as
    // malformed.
    std::string garbage(length - page_size, '\xA5');
    db.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    // A stream stays failed after its first error, so this also catches a failed open, seek or
    // read above.
    if (!db) {
        ADD_FAILURE() << "could not corrupt " << file->stored_path;
        std::abort();
    }
}

// Keeps the temporary home together with the backups whose paths lie below it.
struct Generated {
    qt::TempHome home;
    qt::GeneratedBackups backups;
};

Generated& generated_tree()
{
    // Generated on first use and removed at exit with the temporary home.
    static auto* generated = [] {
        // Runs once, even when several threads call first, and every failure inside aborts, so no
        // half-built tree is returned.
        auto* g = new Generated;
        auto result = qt::generate_backups(tree(), g->home.root() / "gen");
        if (!result) {
            ADD_FAILURE() << result.error();
            std::abort();
        }
        g->backups = std::move(*result);
        // Needs the backups already moved into `g`, where it looks up the file, and must come
        // before a test can open them.
        corrupt_pages_after_first(g->backups);
        return g;
    }();
    return *generated;
}

} // namespace

const std::vector<std::pair<std::string, std::string>>& long_texts()
{
    // The names must equal the placeholders in main_chats exactly. "ğ" takes 2 bytes, so 100 make
    // 200; the emoji takes 4, so 20,000 make 80,000 bytes but 40,000 UTF-16 units.
    static const auto* texts = new std::vector<std::pair<std::string, std::string>> {
        { "LONG200", repeated("ğ", 100) },
        { "LONG40000", repeated("a", 40000) },
        { "LONG80000", repeated("😀", 20000) },
    };
    return *texts;
}

const qt::GeneratedBackup& generated(const std::string& folder)
{
    // The first call pays for generating all backups, whichever folder it asks for.
    const auto* backup = generated_tree().backups.find(folder);
    if (!backup) {
        ADD_FAILURE() << "no generated backup " << folder;
        std::abort();
    }
    return *backup;
}

quarnel::backup::format::OpenedBackup open_backup(const std::string& folder)
{
    return QZ_MUST(quarnel::backup::format::OpenedBackup::open(generated(folder).path, qt::test_sessions()));
}

// The sink keeps a reference to m_stream, so m_stream must stay declared before m_sink and outlive
// its use.
WarningCapture::WarningCapture()
    : m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream))
{
    // Only the message itself, without time or level, so tests can compare whole lines.
    m_sink->set_pattern("%v");
    // Added beside the sinks already there. No level is set on it, so it records whatever the
    // logger lets through. The sink list has no lock: no other thread may log to this target while
    // it changes.
    quarnel::log::target(quarnel::readers::sms::log_target)->sinks().push_back(m_sink);
}

WarningCapture::~WarningCapture()
{
    auto& sinks = quarnel::log::target(quarnel::readers::sms::log_target)->sinks();
    // Removes just this object's sink, so captures may overlap. Left in place, it would write to a
    // destroyed stream at the next message.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
}

std::vector<std::string> WarningCapture::lines() const
{
    // Reads a copy of the stream, so capturing goes on and a later call returns the earlier lines
    // again. A message with a line break inside gives several entries; no messages give an empty
    // list.
    std::vector<std::string> lines;
    std::istringstream in(m_stream.str());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace sms_test
