// The comparison of two generated backups of one device: counts, categories,
// items and their order, the fingerprints, pages, and what the index's rows
// and stored files make of an entry.
#include "analysis/comparison/compare_backups.h"
#include "analysis/comparison/content_category.h"
#include "analysis/comparison/content_fingerprint.h"
#include "comparison_fixtures.h"
#include "test_registries.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::analysis::comparison;
using namespace comparison_test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The byte length of `content` is the size the tests expect for the entry: "chat-22" must show up
// as 7.
json file(const std::string& domain, const std::string& path, const std::string& content)
{
    return { { "domain", domain }, { "path", path }, { "content", content } };
}

// An index row without a stored file behind it. Such an entry is expected with a null size and as
// not recoverable, yet it still takes part in the counts.
json unstored(const std::string& domain, const std::string& path)
{
    return { { "domain", domain }, { "path", path }, { "content", "never stored" }, { "store", false } };
}

// Compares "older" with "newer" through a cache of its own, so no call can be answered from an
// earlier one; that matters where tests repeat a pair with other options. An error is recorded as
// a test failure and gives a null value, without stopping the caller.
Json page_json(const GeneratedTree& tree, std::uint64_t offset = 0, std::uint64_t limit = default_page_limit,
    const IndexLoadOptions& options = {})
{
    ComparisonCache cache;
    auto page = compare_backups({ tree.path("older").string(), tree.path("newer").string(), offset, limit },
        cache, quarnel::testing::test_direct_backup(), options);
    if (!page) {
        ADD_FAILURE() << page.error().text();
        return {};
    }
    return to_json(*page);
}

// The scripted pair: one file of each kind of difference, each category, a
// duplicated key, a short file ID, a stored link leading out of the backup.
GeneratedTree scripted_pair()
{
    // Ten rows, of which eight files are expected: the two dup.txt rows share one key, and the
    // last row, whose file ID has 39 digits instead of 40, is left out of the count.
    json older_files = {
        file("AppDomain-com.example.notes", "Documents/a.txt", "same"),
        // Two rows of one key: the later one (its content matches the newer backup's) stands.
        { { "domain", "AppDomain-com.example.notes" }, { "path", "Documents/dup.txt" },
            { "content", "first" }, { "fileID", "1111111111111111111111111111111111111111" } },
        { { "domain", "AppDomain-com.example.notes" }, { "path", "Documents/dup.txt" },
            { "content", "second" }, { "fileID", "2222222222222222222222222222222222222222" } },
        file("AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite", "chat-1"),
        file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", "photo-one"),
        unstored("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"),
        { { "domain", "HomeDomain" }, { "path", "Library/Keyboard/link.dat" },
            { "storedSymlink", "/etc/hostname" } },
        unstored("HomeDomain", "Library/Preferences/gone.plist"),
        file("HomeDomain", "Library/SMS/sms.db", "sms-1"),
        { { "domain", "HomeDomain" }, { "path", "Library/short.id" }, { "store", false },
            { "fileID", "0123456789abcdef0123456789abcdef0123456" } },
    };
    // Against the older list, a.txt, dup.txt and gone.plist come out unchanged, three entries
    // differ in content, two are new, and the photo and the address book have no counterpart. The
    // totals in CountsScriptedDifferencesExactly depend on this balance, so an entry added here
    // changes them.
    json newer_files = {
        file("AppDomain-com.example.notes", "Documents/a.txt", "same"),
        file("AppDomain-com.example.notes", "Documents/dup.txt", "second"),
        file("AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite", "chat-22"),
        file("AppDomainPlugin-com.example.widget", "Library/w.dat", "widget"),
        file("HomeDomain", "Library/Keyboard/link.dat", "linked"),
        unstored("HomeDomain", "Library/Preferences/gone.plist"),
        file("HomeDomain", "Library/SMS/sms.db", "sms-2"),
        unstored("SysContainerDomain-CaMeRaRoLl.test", "p.bin"),
    };
    // Directory rows (flags 2) in the newer index count nowhere.
    return GeneratedTree({ backup_desc("older", older_date, older_files),
        backup_desc("newer", newer_date, newer_files, { { "autoDirs", true } }) });
}

} // namespace

// Worked for "a" (0x61): the start value of B rotated left by 7 is 0x1bbcd8c2f5e543cf, 0x61 *
// 0x9e3779b1 is 0x3bf3051c11, and their XOR is the expected 0x1bbcd8f906e05fde. Empty input gives
// back both start values.
TEST(ContentFingerprint, HashesEveryByteInOnePass)
{
    // A: FNV-1a 64's published values; B: from a Python transcription of its
    // rule (B = b * 0x9e3779b1 XOR rotl(B, 7), from 0x9e3779b185ebca87).
    struct Case {
        const char* name;
        std::string bytes;
        ContentFingerprint expected;
    };
    const Case cases[] = {
        { "Empty", "", { 0xcbf29ce484222325, 0x9e3779b185ebca87 } },
        { "OneByte", "a", { 0xaf63dc4c8601ec8c, 0x1bbcd8f906e05fde } },
        { "Foobar", "foobar", { 0x85944171f73967e8, 0xbec55e3b894c7fb9 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = std::as_bytes(std::span(c.bytes.data(), c.bytes.size()));
        auto whole = fingerprint_of(bytes);
        EXPECT_EQ(whole.a, c.expected.a);
        EXPECT_EQ(whole.b, c.expected.b);
        // Fed in pieces, the same.
        FingerprintHasher pieces;
        // Feeding single bytes shows that the state carries over between updates. For the empty
        // case the loop makes no update, so a new hasher must already hold the fingerprint of
        // nothing.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            pieces.update(bytes.subspan(i, 1));
        EXPECT_EQ(pieces.value(), whole);
    }
}

// Several entries satisfy more than one rule, so the table fixes the order of the rules as well as
// the rules themselves. Moving a rule in content_category can change a category here without any
// pattern having changed.
TEST(ContentCategory, FirstMatchingRuleWins)
{
    struct Case {
        const char* domain;
        const char* path;
        const char* category;
    };
    // The first case has a WhatsApp domain and an SMS path and must stay "whatsapp"; DCIM/a.jpg in
    // an app's domain is "photos", ahead of "apps". CaMeRaRoLl and old-SMS.DB match despite their
    // case, while "appdomain-" in lower case is no app. The folder "dcimx" must not pass for
    // "dcim".
    const Case cases[] = {
        { "AppDomainGroup-group.net.WhatsApp.WhatsApp.shared", "Library/SMS/sms.db", "whatsapp" },
        { "SysContainerDomain-CaMeRaRoLl.test", "p.bin", "photos" },
        { "MediaDomain", "Media/DCIM/100APPLE/IMG_0001.HEIC", "photos" },
        { "AppDomain-com.example", "DCIM/a.jpg", "photos" },
        { "MediaDomain", "media/dcimx/a.jpg", "system" },
        { "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", "contacts" },
        { "AddressBookDomain", "x", "contacts" },
        { "HomeDomain", "Library/SMS/sms.db", "messages" },
        { "MediaDomain", "Library/SMS/Attachments/a.jpg", "messages" },
        { "HomeDomain", "Backup/old-SMS.DB", "messages" },
        { "AppDomain-com.example.notes", "Documents/a.txt", "apps" },
        { "AppDomainGroup-group.com.example", "a", "apps" },
        { "AppDomainPlugin-com.example.widget", "a", "apps" },
        { "appdomain-com.example", "a", "system" },
        { "HomeDomain", "Library/Preferences/a.plist", "system" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " " + c.path);
        EXPECT_EQ(content_category(c.domain, c.path), c.category);
    }
}

namespace {

// Builds an expected item in the key order the result is written in, because the test compares
// dumped text. An absent size or previous ID becomes an explicit null, since a left-out key would
// make the texts differ.
Json item(const char* kind, const char* category, const std::string& file_id,
    const std::optional<std::string>& previous_file_id, const char* domain, const char* path,
    std::optional<std::uint64_t> previous_size, std::optional<std::uint64_t> current_size, bool recoverable,
    const char* content_status)
{
    Json json;
    json["kind"] = kind;
    json["category"] = category;
    json["fileId"] = file_id;
    json["previousFileId"] = previous_file_id ? Json(*previous_file_id) : Json(nullptr);
    json["domain"] = domain;
    json["relativePath"] = path;
    json["previousSize"] = previous_size ? Json(*previous_size) : Json(nullptr);
    json["currentSize"] = current_size ? Json(*current_size) : Json(nullptr);
    json["recoverable"] = recoverable;
    // The word follows from the flag, so no case can ask for a recoverable item that is a mere
    // candidate.
    json["recoverability"] = recoverable ? "verifiedCopy" : "candidate";
    json["contentStatus"] = content_status;
    return json;
}

// Gives the keys in the order the object iterates them. The list it is compared with is not
// alphabetical, so the check covers the order of the fields as well as their presence.
std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

} // namespace

// Compares the scripted pair as a whole: totals, categories, items and field order. Items and
// categories are checked as text, so a change of order, a null or a renamed key shows up as well
// as a wrong number.
TEST(CompareBackups, CountsScriptedDifferencesExactly)
{
    auto tree = scripted_pair();
    // Looks the file ID up in the generated backup instead of writing it out here. An entry that
    // is not found gives a text no real ID equals, so the mistake appears in the item comparison
    // rather than as a null dereference.
    auto id = [&](const char* folder, const char* domain, const char* path) {
        const auto* found = tree.backup(folder).find_file(domain, path);
        return found ? found->file_id : std::string("no such file");
    };
    const char* whatsapp = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
    const char* photo = "Media/DCIM/100APPLE/IMG_0001.JPG";
    const char* contacts = "Library/AddressBook/AddressBook.sqlitedb";
    // Missing and changed items come first, in the older index's order of domain and path; the
    // added ones follow in the newer index's order. That is why AppDomainPlugin stands after
    // HomeDomain. A changed item carries the newer ID in fileId and the older one in
    // previousFileId, whereas a missing item has its older ID in fileId.
    Json expected_items = Json::array({
        item("changed", "whatsapp", id("newer", whatsapp, "ChatStorage.sqlite"),
            id("older", whatsapp, "ChatStorage.sqlite"), whatsapp, "ChatStorage.sqlite", 6, 7, true,
            "different"),
        item("missing", "photos", id("older", "CameraRollDomain", photo), std::nullopt, "CameraRollDomain",
            photo, 9, std::nullopt, true, "notCompared"),
        item("missing", "contacts", id("older", "HomeDomain", contacts), std::nullopt, "HomeDomain", contacts,
            std::nullopt, std::nullopt, false, "notCompared"),
        // The older copy is a link leading out of the backup: not read, not recoverable.
        item("changed", "system", id("newer", "HomeDomain", "Library/Keyboard/link.dat"),
            id("older", "HomeDomain", "Library/Keyboard/link.dat"), "HomeDomain", "Library/Keyboard/link.dat",
            std::nullopt, 6, false, "unknown"),
        item("changed", "messages", id("newer", "HomeDomain", "Library/SMS/sms.db"),
            id("older", "HomeDomain", "Library/SMS/sms.db"), "HomeDomain", "Library/SMS/sms.db", 5, 5, true,
            "different"),
        item("added", "apps", id("newer", "AppDomainPlugin-com.example.widget", "Library/w.dat"),
            std::nullopt, "AppDomainPlugin-com.example.widget", "Library/w.dat", std::nullopt, 6, true,
            "notCompared"),
        item("added", "photos", id("newer", "SysContainerDomain-CaMeRaRoLl.test", "p.bin"), std::nullopt,
            "SysContainerDomain-CaMeRaRoLl.test", "p.bin", std::nullopt, std::nullopt, false, "notCompared"),
    });
    // The bytes counted here are those of missing files with a stored copy. A changed file adds
    // none, even when its older copy is recoverable, as with "whatsapp" and "messages".
    auto category = [](const char* name, int added, int missing, int changed, int recoverable_bytes) {
        Json json;
        json["name"] = name;
        json["added"] = added;
        json["missing"] = missing;
        json["changed"] = changed;
        json["recoverableBytes"] = recoverable_bytes;
        return json;
    };
    // Sorted by name. Photos has 9 bytes from "photo-one"; contacts stays at 0 because its missing
    // file was never stored. The columns add up to the totals below: 2 added, 2 missing, 3
    // changed.
    Json expected_categories = Json::array({ category("apps", 1, 0, 0, 0), category("contacts", 0, 1, 0, 0),
        category("messages", 0, 0, 1, 0), category("photos", 1, 1, 0, 9), category("system", 0, 0, 1, 0),
        category("whatsapp", 0, 0, 1, 0) });

    // One reader or several: the same result, in index order.
    for (unsigned readers : { 1u, 3u }) {
        SCOPED_TRACE(readers);
        auto page = page_json(tree, 0, default_page_limit, { .readers = readers });
        // Pins the full set of fields and their order, so a new field in the result has to be
        // entered here too.
        EXPECT_EQ(keys_of(page),
            (std::vector<std::string> { "olderFiles", "newerFiles", "addedFiles", "missingFiles",
                "changedFiles", "unchangedFiles", "recoverableBytes", "olderSnapshotState",
                "newerSnapshotState", "categories", "items", "itemsTruncated", "comparedAt", "itemsTotal",
                "pageOffset", "pageLimit", "isProvisional", "provisionalReason", "incrementalFiles",
                "incrementalBytes" }));
        // Both sides must add up: 2 missing, 3 changed and 3 unchanged make the older 8, while 2
        // added, 3 changed and 3 unchanged make the newer 8.
        EXPECT_EQ(page["olderFiles"], 8);
        EXPECT_EQ(page["newerFiles"], 8);
        EXPECT_EQ(page["addedFiles"], 2);
        EXPECT_EQ(page["missingFiles"], 2);
        EXPECT_EQ(page["changedFiles"], 3);
        // These are a.txt, dup.txt through its later row, and gone.plist, which has no stored copy
        // on either side and still counts as unchanged.
        EXPECT_EQ(page["unchangedFiles"], 3);
        EXPECT_EQ(page["recoverableBytes"], 9);
        EXPECT_EQ(page["olderSnapshotState"], "finished");
        EXPECT_EQ(page["newerSnapshotState"], "finished");
        EXPECT_EQ(page["categories"].dump(), expected_categories.dump());
        EXPECT_EQ(page["items"].dump(2), expected_items.dump(2));
        EXPECT_EQ(page["itemsTruncated"], false);
        EXPECT_EQ(page["itemsTotal"], 7);
        EXPECT_EQ(page["pageOffset"], 0);
        EXPECT_EQ(page["pageLimit"], 5000);
        EXPECT_EQ(page["isProvisional"], false);
        EXPECT_TRUE(page["provisionalReason"].is_null());
        // The 2 added and 3 changed files together.
        EXPECT_EQ(page["incrementalFiles"], 5);
        // Sizes in the newer backup, in item order: "chat-22", "linked", "sms-2" and "widget", 24
        // bytes in all. The added p.bin counts as a file above but has no size to add.
        EXPECT_EQ(page["incrementalBytes"], 7 + 6 + 5 + 6);
        // The expected value is no fixed time, so the check is limited to the UTC offset at its
        // end.
        EXPECT_TRUE(page["comparedAt"].get<std::string>().ends_with("+00:00")) << page["comparedAt"];
    }
}

// The zero-padded numbers in the paths make text order equal to numeric order, so the item at
// offset n is expected to be IMG_n. That lets each case name its first path directly.
TEST(CompareBackups, PagesTheDifferences)
{
    // 12,000 index rows without stored files, all gone from the newer backup.
    GeneratedTree tree(
        { backup_desc("older", older_date, json::array(),
              { { "bulk",
                  { { "count", 12000 }, { "pathTemplate", "Media/DCIM/100APPLE/IMG_{i:06d}.JPG" } } } }),
            backup_desc("newer", newer_date) });
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::uint64_t limit;
        std::size_t items;
        bool truncated;
        const char* first_path;
    };
    // A limit of 0 gives no items but still reports more to come, whereas an offset equal to the
    // total gives none and reports the end. In the last case 11999 + UINT64_MAX would wrap to
    // 11998, before the offset, so the end has to saturate for the one remaining item to be
    // returned.
    const Case cases[] = {
        { "FirstPage", 0, 5000, 5000, true, "Media/DCIM/100APPLE/IMG_000000.JPG" },
        { "SecondPage", 5000, 5000, 5000, true, "Media/DCIM/100APPLE/IMG_005000.JPG" },
        { "LastPage", 10000, 5000, 2000, false, "Media/DCIM/100APPLE/IMG_010000.JPG" },
        { "NoLimit", 0, 0, 0, true, nullptr },
        { "PastTheEnd", 12000, 5000, 0, false, nullptr },
        { "SaturatingEnd", 11999, UINT64_MAX, 1, false, "Media/DCIM/100APPLE/IMG_011999.JPG" },
    };
    // One cache serves all cases, so the pages are also checked when the same pair is asked for
    // again with another offset and limit.
    ComparisonCache cache;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page
            = compare_backups({ tree.path("older").string(), tree.path("newer").string(), c.offset, c.limit },
                cache, quarnel::testing::test_direct_backup());
        ASSERT_TRUE(page) << page.error().text();
        auto json = to_json(*page);
        EXPECT_EQ(json["items"].size(), c.items);
        EXPECT_EQ(json["itemsTruncated"], c.truncated);
        // The totals describe the whole comparison and must not shrink with the page.
        EXPECT_EQ(json["itemsTotal"], 12000);
        EXPECT_EQ(json["missingFiles"], 12000);
        EXPECT_EQ(json["pageOffset"], c.offset);
        EXPECT_EQ(json["pageLimit"], c.limit);
        // An empty page has no first item, so the cases that expect none carry a null path and
        // skip the lookup.
        if (c.first_path) {
            EXPECT_EQ(json["items"][0]["relativePath"], c.first_path);
        }
    }
}

TEST(CompareBackups, PagesAcrossTheMissingAndTheAddedItems)
{
    // Older rows 0..29, newer rows 10..39, none stored: 0..9 missing, then
    // 30..39 added, 20 items; a page may start among either or span both.
    auto bulk = [](int start) {
        // `start` shifts the numbers put into the path template, so two backups made with
        // different starts overlap in part.
        return json { { "bulk",
            { { "count", 30 }, { "start", start },
                { "pathTemplate", "Media/DCIM/100APPLE/IMG_{i:06d}.JPG" } } } };
    };
    GeneratedTree tree({ backup_desc("older", older_date, json::array(), bulk(0)),
        backup_desc("newer", newer_date, json::array(), bulk(10)) });
    // The full item list, written out independently of the code under test; each page must be a
    // slice of it.
    std::vector<std::string> all;
    for (int i = 0; i < 10; ++i)
        all.push_back(fmt::format("missing Media/DCIM/100APPLE/IMG_{:06d}.JPG", i));
    for (int i = 30; i < 40; ++i)
        all.push_back(fmt::format("added Media/DCIM/100APPLE/IMG_{:06d}.JPG", i));
    struct Case {
        std::uint64_t offset;
        std::uint64_t limit;
    };
    // Offset 8 with limit 4 crosses the border and must give rows 8, 9, 30 and 31. Offset 9 with
    // limit 1 takes the last missing item, offset 10 begins at the first added one, and offset 20
    // lies just past the end.
    const Case cases[]
        = { { 0, 5 }, { 8, 4 }, { 10, 5 }, { 15, 100 }, { 19, 1 }, { 0, 20 }, { 3, 0 }, { 20, 5 }, { 9, 1 } };
    ComparisonCache cache;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("offset {} limit {}", c.offset, c.limit));
        auto page
            = compare_backups({ tree.path("older").string(), tree.path("newer").string(), c.offset, c.limit },
                cache, quarnel::testing::test_direct_backup());
        ASSERT_TRUE(page) << page.error().text();
        auto record = to_json(*page);
        std::vector<std::string> got;
        for (const auto& item : record["items"])
            got.push_back(item["kind"].get<std::string>() + " " + item["relativePath"].get<std::string>());
        // Both ends are clamped to the 20 items, so offset 15 with limit 100 expects the last
        // five, and offset 20 an empty slice instead of an iterator beyond the end.
        auto first = std::min<std::size_t>(c.offset, all.size());
        auto last = std::min<std::size_t>(c.offset + c.limit, all.size());
        EXPECT_EQ(got, std::vector<std::string>(all.begin() + first, all.begin() + last));
        EXPECT_EQ(record["itemsTotal"], 20);
        // Rows 10 to 29 are in both backups. With no stored copy on either side, they count as
        // unchanged.
        EXPECT_EQ(record["unchangedFiles"], 20);
        // Holds for an empty page too: offset 3 with limit 0 ends at 3, so more items remain.
        EXPECT_EQ(record["itemsTruncated"], c.offset + c.limit < 20);
    }
}

TEST(CompareBackups, AStoredCopyThatCannotBeReadIsUnknown)
{
    // Same bytes in both; in the newer backup the stored file fails to open,
    // or opens as something that cannot be read.
    json files = { file("HomeDomain", "Library/Notes/notes.sqlite", "notes"),
        file("HomeDomain", "Library/Notes/other.sqlite", "other") };
    GeneratedTree tree({ backup_desc("older", older_date, files), backup_desc("newer", newer_date, files) });
    // Matches one stored file of one backup. The stored file lies two levels below its backup,
    // hence the two parent steps, and the folder is compared in canonical form. The folder check
    // is needed because the older backup has the same entry, whose ID may be equal; the ID check
    // leaves other.sqlite readable.
    auto newer_copy = [&](const fs::path& path) {
        return path.parent_path().parent_path() == fs::canonical(tree.path("newer"))
            && path.filename()
            == tree.backup("newer").find_file("HomeDomain", "Library/Notes/notes.sqlite")->file_id;
    };
    struct Case {
        const char* name;
        StoredFileOpener opener;
    };
    // The two cases fail at different stages: the first gives no descriptor at all, the second a
    // valid one whose reads fail. Both must lead to the same result.
    const Case cases[] = {
        { "OpenFails",
            [&](const fs::path& path) -> Result<core::UniqueFd> {
                if (newer_copy(path)) return fail("Permission denied (os error 13)");
                return open_stored_file(path);
            } },
        { "ReadFails",
            [&](const fs::path& path) -> Result<core::UniqueFd> {
                // A folder opens for reading, and every read of it fails.
                if (newer_copy(path))
                    return core::UniqueFd(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY));
                return open_stored_file(path);
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = page_json(tree, 0, default_page_limit, { .readers = 1, .opener = c.opener });
        // The bytes are equal, but equality that could not be confirmed is reported as a change,
        // not as unchanged. The readable other.sqlite is the one unchanged file, which shows that
        // a single failure does not spoil the rest.
        EXPECT_EQ(page["changedFiles"], 1);
        EXPECT_EQ(page["unchangedFiles"], 1);
        ASSERT_EQ(page["items"].size(), 1u);
        EXPECT_EQ(page["items"][0]["relativePath"], "Library/Notes/notes.sqlite");
        // "notes" has five bytes, and both sizes are still expected although the newer content
        // could not be read.
        EXPECT_EQ(page["items"][0]["previousSize"], 5);
        EXPECT_EQ(page["items"][0]["currentSize"], 5);
        EXPECT_EQ(page["items"][0]["contentStatus"], "unknown");
        // The flag of a changed item speaks for the older copy, which opens normally here. The
        // unreadable newer copy does not take it away.
        EXPECT_EQ(page["items"][0]["recoverable"], true);
    }
}

// Each case name is also the name of the entry below the temporary home. The error texts include
// the system's own error numbers, here those of Linux.
TEST(OpenStoredFile, OpensOnlyARegularFileWithoutFollowingALink)
{
    quarnel::testing::TempHome home;
    const auto& root = home.root();
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(root / "stored") << "content";
    fs::create_directory(root / "folder");
    // A plain open of a FIFO for reading waits for a writer, and there is none here. An opener
    // that waited would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    // The target is a regular file that opens under its own name, so the refusal can come from the
    // link alone.
    fs::create_symlink(root / "stored", root / "link");
    struct Case {
        const char* name;
        const char* failure; // none: opens
    };
    const Case cases[] = {
        { "stored", nullptr },
        { "folder", "not a regular file" },
        { "fifo", "not a regular file" },
        { "link", "Too many levels of symbolic links (os error 40)" },
        { "missing", "No such file or directory (os error 2)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = open_stored_file(root / c.name);
        if (!c.failure) {
            EXPECT_TRUE(opened) << opened.error().text();
            // An opened file has no error to compare, so the checks below are for the refused
            // ones.
            continue;
        }
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text(), c.failure);
    }
}

// Most of the backups differ from a comparable one in a single respect, so the expected message
// points to one cause. The cases also fix which check speaks first when more than one could.
TEST(CompareBackups, RefusesPairsItCannotCompare)
{
    // Lies before older_date, so a backup with this date can take the older place against "older"
    // without breaking the date order, or the newer place in order to break it.
    const char* earliest = "2025-01-01T00:00:00Z";
    json files = { file("HomeDomain", "Library/SMS/sms.db", "sms") };
    // All three identifiers are cleared because another one may stand in for the first, as
    // "target-identity" shows.
    json null_identity
        = { { "uniqueIdentifier", nullptr }, { "targetIdentifier", nullptr }, { "serialNumber", nullptr } };
    GeneratedTree tree({
        backup_desc("older", older_date, files),
        backup_desc("newer", newer_date, files),
        backup_desc("no-identity", newer_date, files, { { "device", null_identity } }),
        backup_desc("no-info", newer_date, files, { { "omit", { "Info.plist" } } }),
        backup_desc("other-device", newer_date, files, { { "device", { { "uniqueIdentifier", "OTHER" } } } }),
        // Without its Unique Identifier, the Target Identifier (the UDID) stands for the device.
        backup_desc(
            "target-identity", newer_date, files, { { "device", { { "uniqueIdentifier", nullptr } } } }),
        backup_desc("same-date", older_date, files),
        backup_desc("earlier", earliest, files),
        backup_desc("undated", older_date, files, { { "info", { { "lastBackupDate", nullptr } } } }),
        backup_desc("uploading", newer_date, files, { { "status", { { "snapshotState", "uploading" } } } }),
        backup_desc("no-status", earliest, files, { { "omit", { "Status.plist" } } }),
        backup_desc("no-index", newer_date, files, { { "omit", { "Manifest.db" } } }),
        backup_desc(
            "garbage-index", newer_date, files, { { "manifestDb", { { "raw", "not a database at all" } } } }),
        backup_desc(
            "garbage-index-older", earliest, files, { { "manifestDb", { { "raw", "not a database" } } } }),
        backup_desc("encrypted", newer_date, files, { { "encryption", true } }),
        backup_desc("linked-index", newer_date, files),
    });
    auto older = tree.path("older");
    // A second path to the same folder. It must be recognised as the same backup, so comparing the
    // path texts would not be enough.
    fs::create_directory_symlink(older, tree.root() / "older-link");
    auto linked = tree.path("linked-index");
    // The real database stays beside the link under another name, so the index would still be
    // readable through it. The refusal is therefore about the link, not about the content.
    fs::rename(linked / "Manifest.db", linked / "Manifest.real");
    fs::create_symlink("Manifest.real", linked / "Manifest.db");

    const std::string different = "Choose two different backups / İki farklı yedek seçin";
    const std::string unfinished = "Both backups must be finished before comparison / Karşılaştırma için iki "
                                   "yedek de tamamlanmış olmalı";
    const std::string order
        = "Older backup must precede newer backup / Eski yedeğin tarihi yeni yedekten önce olmalı";
    // Shared by the garbage and the encrypted index: neither can be read as a SQLite database, and
    // no separate message is expected for encryption.
    const std::string not_a_database = "Cannot verify backup index: file is not a database";
    struct Case {
        const char* name;
        fs::path older;
        fs::path newer;
        std::string error; // empty: compared
    };
    // Equal dates are refused like reversed ones, so the older date must be strictly earlier; a
    // newer backup without a date is accepted. "OlderWithoutStatus" puts the plain "older" backup
    // in the newer place, which works because "no-status" has the earliest date.
    const Case cases[] = {
        { "OlderMissing", tree.root() / "gone", tree.path("newer"),
            "Cannot open older backup: No such file or directory (os error 2)" },
        { "NewerMissing", older, tree.root() / "gone",
            "Cannot open newer backup: No such file or directory (os error 2)" },
        { "SameThroughLink", older, tree.root() / "older-link", different },
        { "SameWithTrailingSlash", older.string() + "/", older, different },
        { "OlderWithoutIdentity", tree.path("no-identity"), tree.path("newer"),
            "Older backup has no device identity / Eski yedekte cihaz kimliği yok" },
        { "NewerWithoutInfo", older, tree.path("no-info"),
            "Newer backup has no device identity / Yeni yedekte cihaz kimliği yok" },
        { "DifferentDevices", older, tree.path("other-device"),
            "Backups belong to different devices / Yedekler farklı cihazlara ait" },
        { "IdentityFromTargetIdentifier", older, tree.path("target-identity"), "" },
        { "EqualDates", older, tree.path("same-date"), order },
        { "WrongOrder", older, tree.path("earlier"), order },
        { "NewerUndated", older, tree.path("undated"), "" },
        { "NewerUnfinished", older, tree.path("uploading"), unfinished },
        { "OlderWithoutStatus", tree.path("no-status"), older, unfinished },
        { "NewerWithoutIndex", older, tree.path("no-index"),
            "Manifest.db not found in backup / Yedekte Manifest.db bulunamadı" },
        { "NewerIndexNotADatabase", older, tree.path("garbage-index"), not_a_database },
        // The older index fails first, whatever the newer one lacks.
        { "OlderIndexFailsFirst", tree.path("garbage-index-older"), tree.path("no-index"), not_a_database },
        { "NewerEncrypted", older, tree.path("encrypted"), not_a_database },
        { "NewerIndexALink", older, linked, "Unsafe backup index / Güvenli olmayan yedek indeksi" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache for each case, so the size check at the end speaks for this pair alone.
        ComparisonCache cache;
        auto page = compare_backups(
            { c.older.string(), c.newer.string() }, cache, quarnel::testing::test_direct_backup());
        if (c.error.empty()) {
            ASSERT_TRUE(page) << page.error().text();
            // These backups share the same single file, so a pair that is accepted has exactly one
            // unchanged entry.
            EXPECT_EQ(to_json(*page)["unchangedFiles"], 1);
        } else {
            ASSERT_FALSE(page);
            EXPECT_EQ(page.error().text(), c.error);
            // A refused pair must leave nothing behind in the cache.
            EXPECT_EQ(cache.size(), 0u);
        }
    }
}
