// The pieces the audit stands on: entries of a backup folder opened without
// following a link, path containment, the size a row's metadata records and
// the rows of the index.
#include "analysis/integrity/backup_entry.h"
#include "analysis/integrity/stored_files.h"
#include "backup/format/file_metadata.h"
#include "core/plist.h"
#include "core/sqlite.h"
#include "temp_home.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::analysis::integrity;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;
using core::PlistArray;
using core::PlistDict;
using core::PlistInteger;
using core::PlistUid;
using core::PlistValue;

namespace {

// Folds success and the kinds of failure into one text, so a table can give a single expected word
// for each path.
std::string status_or_ok(const EntryResult<core::UniqueFd>& result)
{
    return result ? "ok" : std::string(status_text(result.error()));
}

TEST(BackupRoot, OpensOnlyRegularFilesReachedWithoutLinks)
{
    qt::TempHome home;
    auto root_path = home.root() / "backup";
    auto outside = home.root() / "outside";
    fs::create_directories(root_path / "ab");
    fs::create_directories(outside);
    qt::write_file(root_path / "ab/file", "content");
    qt::write_file(root_path / "plain", "x");
    qt::write_file(outside / "secret", "secret");
    fs::create_directory_symlink(outside, root_path / "linked-folder");
    fs::create_symlink(outside / "secret", root_path / "linked-file");
    fs::create_symlink(root_path / "plain", root_path / "inner-link");
    fs::create_directory(root_path / "folder");
    // A FIFO opened for reading in the usual way waits for a writer. As none ever comes here, a
    // blocking open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((root_path / "fifo").c_str(), 0600), 0);
    qt::write_file(root_path / "locked", "x");
    fs::permissions(root_path / "locked", fs::perms::none);
    // The superuser is not held back by permission bits, so the locked file opens when the tests
    // run as root and the expectation has to follow.
    bool root_reads_anything = ::geteuid() == 0;

    // The root is given in canonical form, so a link somewhere above the temporary folder plays no
    // part, and the paths from resolve() below can be compared with canonical ones.
    auto root = BackupRoot::open(fs::canonical(root_path));
    ASSERT_TRUE(root) << root.error().text();
    struct Case {
        const char* name;
        const char* expected;
    };
    // Four answers are told apart. An absent component is "missing", and one that stands in the
    // way or may not be read is "unreadable". A link, a non-regular file or a path that is not
    // plainly relative is "invalid". "ab/../plain" is refused though it would end inside the
    // folder, while the empty component in "ab//file" is skipped.
    const Case cases[] = {
        { "ab/file", "ok" },
        { "plain", "ok" },
        { "ab//file", "ok" },
        { "none", "missing" },
        { "none/file", "missing" },
        { "ab/none", "missing" },
        { "plain/file", "unreadable" }, // a file where a folder should be
        { "linked-folder/secret", "invalid" },
        { "linked-file", "invalid" },
        { "inner-link", "invalid" }, // even a link that stays inside
        { "folder", "invalid" },
        { "fifo", "invalid" }, // opened without blocking, then refused
        { "../outside/secret", "invalid" },
        { "ab/../plain", "invalid" },
        { "./plain", "invalid" },
        { "/etc/passwd", "invalid" },
        { "", "invalid" },
        { "locked", root_reads_anything ? "ok" : "unreadable" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status_or_ok(root->open_file(c.name)), c.expected);
    }
    // Resolving looks without opening: a folder or a FIFO is an entry like any other.
    EXPECT_EQ(root->resolve("fifo").value(), fs::canonical(root_path) / "fifo");
    EXPECT_EQ(root->resolve("folder").value(), fs::canonical(root_path) / "folder");
    // resolve() accepts entries that open_file() refuses for their type, but it is just as strict
    // about links, both as the last component and on the way to it.
    EXPECT_EQ(root->resolve("inner-link").error(), EntryStatus::Invalid);
    EXPECT_EQ(root->resolve("linked-folder/secret").error(), EntryStatus::Invalid);
    EXPECT_EQ(root->resolve("ab/none").error(), EntryStatus::Missing);
    fs::permissions(root_path / "locked", fs::perms::owner_all);
}

TEST(FileStore, FallsBackToTheFlatLayoutOnlyWhenMissing)
{
    qt::TempHome home;
    auto root_path = home.root() / "backup";
    // Each ID starts with its own pair of characters, so each case has its own store folder and
    // cannot be helped by the files of another.
    const std::string nested_id(40, 'a');
    const std::string flat_id(40, 'b');
    const std::string linked_id(40, 'c');
    // The store folder takes the first two characters as they are written, so an ID in capitals is
    // looked up under "AA".
    const std::string upper_id = "AA" + std::string(38, '1');
    const std::string behind_link_id = "dd" + std::string(38, '2');
    fs::create_directories(root_path / "aa");
    fs::create_directories(root_path / "cc");
    fs::create_directories(root_path / "AA");
    fs::create_directories(home.root() / "elsewhere");
    qt::write_file(root_path / "aa" / nested_id, "nested");
    // There is no "bb" folder, so the nested lookup ends as missing and the flat file is used.
    qt::write_file(root_path / flat_id, "flat");
    qt::write_file(root_path / "AA" / upper_id, "upper");
    // Both link cases also have a flat file of the same ID. Falling back on any failure would open
    // it and hide the link; falling back on "missing" alone lets the refusal through.
    fs::create_symlink("/etc/hostname", root_path / "cc" / linked_id);
    qt::write_file(root_path / linked_id, "a flat copy does not stand in for a link");
    qt::write_file(home.root() / "elsewhere" / behind_link_id, "outside");
    fs::create_directory_symlink(home.root() / "elsewhere", root_path / "dd");
    qt::write_file(root_path / behind_link_id, "nor for a store folder that is a link");
    auto root = BackupRoot::open(fs::canonical(root_path));
    ASSERT_TRUE(root);
    FileStore store(*root);

    // A case without bytes must fail with the given status; where bytes are given, the status is
    // not looked at.
    struct Case {
        std::string id;
        std::optional<std::uint64_t> bytes;
        EntryStatus status;
    };
    const Case cases[] = {
        { nested_id, 6, {} },
        { flat_id, 4, {} },
        { upper_id, 5, {} },
        { nested_id, 6, {} }, // the store folder, once opened, serves again
        { linked_id, std::nullopt, EntryStatus::Invalid },
        { behind_link_id, std::nullopt, EntryStatus::Invalid },
        { std::string(40, 'e'), std::nullopt, EntryStatus::Missing },
    };
    // Smaller than some of the files on purpose: the 6 bytes of "nested" take a read of 4 and one
    // of 2, so the count must add up several reads.
    std::vector<std::byte> buffer(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto file = store.open(c.id);
        if (!c.bytes) {
            ASSERT_FALSE(file);
            EXPECT_EQ(file.error(), c.status);
            continue;
        }
        ASSERT_TRUE(file) << status_text(file.error());
        EXPECT_EQ(count_file_bytes(file->get(), buffer).value(), *c.bytes);
    }
}

TEST(PathContainment, ComparesWholeComponents)
{
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    // "/a/bc" begins with the text "/a/b" but is another folder, which a plain prefix comparison
    // would get wrong. A slash at the end of either side makes no difference, and a folder
    // contains itself.
    const Case cases[] = {
        { "/a/b", "/a/b", true },
        { "/a/b/c/d", "/a/b", true },
        { "/a/b/", "/a/b", true },
        { "/a/b", "/a/b/", true },
        { "/a/bc", "/a/b", false },
        { "/a", "/a/b", false },
        { "/x/b", "/a/b", false },
        { "/anything", "/", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
        EXPECT_EQ(is_within(c.path, c.folder), c.inside);
    }
}

TEST(FileRows, IdAndPathChecks)
{
    // Forty hex digits, with capitals and small letters both allowed.
    EXPECT_TRUE(is_file_id("0123456789abcdefABCDEF0123456789abcdef01"));
    EXPECT_FALSE(is_file_id(std::string(39, 'a')));
    EXPECT_FALSE(is_file_id(std::string(41, 'a')));
    EXPECT_FALSE(is_file_id(std::string(39, 'a') + "g"));
    // The length is right at 38 + 2, so the character check alone must refuse it. The ID becomes
    // part of a path, where a slash would add a component.
    EXPECT_FALSE(is_file_id(std::string(38, 'a') + "/a"));

    struct Case {
        const char* path;
        bool normal;
    };
    // Dots are refused when they make up a whole component, so "..a/b.." passes and "x/." does
    // not. Doubled and trailing slashes are accepted, a leading one is not, since it makes the
    // path absolute.
    const Case cases[] = {
        { "Library/SMS/sms.db", true },
        { "a", true },
        { "a//b/", true },
        { "..a/b..", true },
        { "", false },
        { "/Library/x", false },
        { "Library/../x", false },
        { "..", false },
        { "./x", false },
        { "x/.", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_normal_relative_path(c.path), c.normal);
    }
}

// Encodes a value and copies it into the unsigned bytes that the size reader takes, as a blob from
// the index would hold them.
std::vector<unsigned char> binary_plist(const PlistValue& value)
{
    auto bytes = core::encode_plist_binary(value);
    EXPECT_TRUE(bytes) << bytes.error().text();
    std::vector<unsigned char> out;
    for (auto b : *bytes)
        out.push_back(static_cast<unsigned char>(b));
    return out;
}

// A keyed archive: "$top" "root" names the object `root_ref`.
PlistValue keyed_archive(PlistArray objects, PlistValue root_ref = PlistUid { 1 })
{
    // "$top" refers to its object by position in "$objects". Position 0 holds "$null" in the
    // archives built here, so the default of 1 points to the first real object.
    PlistDict top;
    top.set("root", std::move(root_ref));
    PlistDict root;
    root.set("$version", 100000);
    root.set("$archiver", "NSKeyedArchiver");
    root.set("$top", std::move(top));
    root.set("$objects", std::move(objects));
    return PlistValue(std::move(root));
}

// A file's metadata as the device writes it: the MBFile object, whose Size
// is `size` (an integer, or a UID of one).
PlistValue archive(PlistValue size, PlistValue root_ref = PlistUid { 1 }, std::size_t extra_objects = 0)
{
    // The objects become "$null" at 0, the file at 1 and any extra integers from 2 on, which gives
    // a UID in `size` something to point to.
    PlistDict file;
    file.set("Size", std::move(size));
    // Octal for a regular file with permissions 644.
    file.set("Mode", 0100644);
    PlistArray objects { PlistValue("$null"), PlistValue(std::move(file)) };
    for (std::size_t i = 0; i < extra_objects; ++i)
        objects.push_back(PlistValue(std::uint64_t { 12345 }));
    return keyed_archive(std::move(objects), std::move(root_ref));
}

TEST(RecordedFileSize, ReadsThePlainOrTheArchivedSize)
{
    PlistDict plain;
    plain.set("Size", std::uint64_t { 42 });
    // Neither route may give a size here: the plain one is negative, and the empty "$objects" has
    // nothing to look up.
    PlistDict negative_plain;
    negative_plain.set("Size", -5);
    negative_plain.set("$objects", PlistArray {});
    std::string xml_text = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Size</key><integer>7</integer></dict></plist>)";
    std::vector<unsigned char> xml(xml_text.begin(), xml_text.end());
    std::vector<unsigned char> garbage = { 'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 's', 't' };

    struct Case {
        const char* name;
        std::vector<unsigned char> blob;
        std::optional<std::uint64_t> size;
    };
    // "ArchivedThroughUid" goes from the root at 1 to a Size that is UID 2, and object 2 is 12345.
    // The archive with a Size of UID 9 has just two objects, so the lookup ends without a size. A
    // root given as the integer 1 is not taken for a UID. The value 1 << 40 does not fit in 32
    // bits. Zero is a size, unlike the absent result of the failures.
    const Case cases[] = {
        { "PlainDictionary", binary_plist(PlistValue(plain)), 42 },
        { "XmlDictionary", xml, 7 },
        { "ArchivedInteger", binary_plist(archive(std::uint64_t { 10 })), 10 },
        { "ArchivedZero", binary_plist(archive(std::uint64_t { 0 })), 0 },
        { "ArchivedLarge", binary_plist(archive(PlistInteger::from_unsigned(std::uint64_t { 1 } << 40))),
            std::uint64_t { 1 } << 40 },
        { "ArchivedThroughUid", binary_plist(archive(PlistUid { 2 }, PlistUid { 1 }, 1)), 12345 },
        { "ArchivedNegative", binary_plist(archive(-1)), std::nullopt },
        { "NegativePlainIsNoSize", binary_plist(PlistValue(negative_plain)), std::nullopt },
        { "SizeUidPastTheEnd", binary_plist(archive(PlistUid { 9 })), std::nullopt },
        { "RootUidPastTheEnd", binary_plist(archive(std::uint64_t { 10 }, PlistUid { 7 })), std::nullopt },
        { "RootIsNoUid", binary_plist(archive(std::uint64_t { 10 }, PlistValue(1))), std::nullopt },
        { "SizeIsText", binary_plist(archive(PlistValue("10"))), std::nullopt },
        { "RootIsAnArray", binary_plist(PlistValue(PlistArray { PlistValue(1) })), std::nullopt },
        { "NoPropertyList", garbage, std::nullopt },
        { "Empty", {}, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backup::format::recorded_file_size(c.blob), c.size);
    }
}

// The size read in place from a binary list must be the parsed list's, for
// the lists a device writes and for every damaged copy of them: each byte
// set to a few other values, and the list cut short.
TEST(RecordedFileSize, ReadsInPlaceWhatTheParsedListSays)
{
    // Positions in the object list: 0 is "$null", 1 the file, 2 its path, 3 its class and 4 the
    // integer 777. The real and the boolean at the end give damaged references objects of other
    // types to land on.
    auto device_archive = [](PlistValue size) {
        PlistDict file;
        file.set("LastModified", 1700000000);
        file.set("Flags", 0);
        file.set("GroupID", 501);
        file.set("RelativePath", PlistUid { 2 });
        file.set("Size", std::move(size));
        file.set("Mode", 0100644);
        file.set("Birth", 1690000000);
        file.set("$class", PlistUid { 3 });
        file.set("ProtectionClass", 3);
        PlistDict class_info;
        class_info.set("$classname", "MBFile");
        class_info.set("$classes", PlistArray { PlistValue("MBFile"), PlistValue("NSObject") });
        return keyed_archive({ PlistValue("$null"), PlistValue(std::move(file)),
            PlistValue("Library/Notes/ğüşİ notları.txt"), PlistValue(std::move(class_info)),
            PlistValue(std::uint64_t { 777 }), PlistValue(1.5), PlistValue(true) });
    };
    PlistDict plain;
    plain.set("Size", std::uint64_t { 42 });
    plain.set("Name", "düz");
    // Five lists for the different forms of a size: direct, through UID 4, above the signed 64-bit
    // range, negative, and in a plain dictionary without an archive.
    const std::vector<unsigned char> lists[] = {
        binary_plist(device_archive(std::uint64_t { 123456 })),
        binary_plist(device_archive(PlistUid { 4 })),
        binary_plist(device_archive(PlistInteger::from_unsigned((std::uint64_t { 1 } << 63) + 5))),
        binary_plist(device_archive(-3)),
        binary_plist(PlistValue(plain)),
    };
    // Known values come first: two readers that both gave nothing for every list would agree all
    // the way through the loops below.
    ASSERT_EQ(backup::format::recorded_file_size(lists[0]), 123456u);
    ASSERT_EQ(backup::format::recorded_file_size(lists[1]), 777u);
    std::size_t compared = 0;
    for (std::size_t list = 0; list < std::size(lists); ++list) {
        const auto& bytes = lists[list];
        // Compares the reader that works in place with the one that parses the whole list. No
        // expected size is needed, so damage of any kind can be tried, and the message tells which
        // byte to look at.
        auto agree = [&](const std::vector<unsigned char>& blob, const std::string& what) {
            ++compared;
            EXPECT_EQ(
                backup::format::recorded_file_size(blob), backup::format::parsed_recorded_file_size(blob))
                << "list " << list << ": " << what;
        };
        agree(bytes, "as written");
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            for (unsigned char value : { 0x00, 0x01, 0x0F, 0x10, 0x7F, 0x80, 0xFF }) {
                // Setting a byte to the value it already has damages nothing and would repeat the
                // first comparison.
                if (bytes[at] == value) continue;
                auto damaged = bytes;
                damaged[at] = value;
                agree(damaged, fmt::format("byte {} set to {:#x}", at, value));
            }
            auto flipped = bytes;
            // Flips a single bit, which always changes the byte and reaches values outside the
            // fixed set above.
            flipped[at] ^= 0x40;
            agree(flipped, fmt::format("byte {} flipped", at));
        }
        // Every seventh length keeps the number of copies down. It starts at 0, so the empty blob
        // is among them.
        for (std::size_t cut = 0; cut < bytes.size(); cut += 7)
            agree(std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)),
                fmt::format("cut at {}", cut));
    }
    // Shows that the loops really ran. Each byte gives seven or eight comparisons, so lists that
    // came out empty or very short would not reach this number.
    EXPECT_GT(compared, 5000u);
}

// Gives each test a fresh database in memory with just the table the reader needs.
class Inventory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open(":memory:", &m_db), SQLITE_OK);
        // SQLite lets a TEXT primary key be NULL, which the case with a null ID relies on. The
        // column types also matter: a blob put in a TEXT column stays a blob, and the BLOB column
        // keeps text and reals as they are, so the wrong types reach the reader.
        ASSERT_TRUE(core::execute_sql(m_db,
            "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, "
            "file "
            "BLOB)"));
    }
    void TearDown() override { sqlite3_close(m_db); }

    // Gathers the batches into one list and counts them on request. An error from the reader
    // returns at once, before the count is handed over.
    Result<std::vector<InventoryRow>> read(std::size_t batch_rows, std::size_t* batches = nullptr)
    {
        std::vector<InventoryRow> all;
        std::size_t count = 0;
        QZ_TRY_VOID(read_file_inventory(m_db, batch_rows, [&](std::vector<InventoryRow>& batch) {
            ++count;
            // The batch is passed as a mutable reference, so its rows can be moved out and not
            // copied.
            for (auto& row : batch)
                all.push_back(std::move(row));
        }));
        if (batches) *batches = count;
        return all;
    }

    sqlite3* m_db = nullptr;
};

TEST_F(Inventory, GivesTheFileRowsInBatches)
{
    // Six rows, four of them with flags 1. The directory and the link stand between the files to
    // show that they are passed over and not merely cut off at the end.
    ASSERT_TRUE(core::execute_sql(m_db,
        "INSERT INTO Files VALUES ('id1', 'HomeDomain', 'a', 1, x'0102'), ('id2', 'HomeDomain', 'b', 1, "
        "NULL), "
        "('id3', 'HomeDomain', 'dir', 2, NULL), ('id4', 'MediaDomain', 'c', 1, x''), "
        "('id5', 'HomeDomain', 'link', 4, NULL), ('id6', 'CameraRollDomain', 'd', 1, NULL)"));
    std::size_t batches = 0;
    auto rows = read(2, &batches);
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 4u);
    // Batches are filled with file rows and not with rows of the table: four files by two make 2,
    // where six rows by two would make 3.
    EXPECT_EQ(batches, 2u);
    EXPECT_EQ((*rows)[0].file_id, "id1");
    EXPECT_EQ((*rows)[0].metadata, (std::vector<unsigned char> { 1, 2 }));
    // NULL and the empty blob of the next row must stay distinct: one means no metadata, the other
    // metadata without bytes.
    EXPECT_EQ((*rows)[1].metadata, std::nullopt);
    EXPECT_EQ((*rows)[2].domain, "MediaDomain");
    EXPECT_EQ((*rows)[2].metadata, std::vector<unsigned char> {}); // an empty blob is still a blob
    EXPECT_EQ((*rows)[3].relative_path, "d");
}

TEST_F(Inventory, RefusesRowsOfTheWrongType)
{
    struct Case {
        const char* name;
        const char* row;
        const char* error;
    };
    // The index in a message is the position in what the reader selects, not in the table: `file`
    // is the fifth column of the table and yet is reported at 3, as flags is not among those
    // before it.
    const Case cases[] = {
        { "NullId", "(NULL, 'D', 'p', 1, NULL)", "Invalid column type Null at index: 0, name: fileID" },
        { "BlobDomain", "('id', x'41', 'p', 1, NULL)", "Invalid column type Blob at index: 1, name: domain" },
        { "BlobPath", "('id', 'D', x'00', 1, NULL)",
            "Invalid column type Blob at index: 2, name: relativePath" },
        { "TextMetadata", "('id', 'D', 'p', 1, 'text')", "Invalid column type Text at index: 3, name: file" },
        { "RealMetadata", "('id', 'D', 'p', 1, 1.5)", "Invalid column type Real at index: 3, name: file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves the bad row alone in the table, so no row of an earlier case can cause the error.
        ASSERT_TRUE(core::execute_sql(m_db, "DELETE FROM Files"));
        ASSERT_TRUE(core::execute_sql(m_db, (std::string("INSERT INTO Files VALUES ") + c.row).c_str()));
        auto rows = read(10);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().text(), c.error);
    }
    // Without the table the statement cannot even be prepared. The audit's own test expects the
    // same text, so the message passes through it unchanged.
    ASSERT_TRUE(core::execute_sql(m_db, "DROP TABLE Files"));
    auto rows = read(10);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().text(), "Cannot read file inventory: no such table: Files");
}

} // namespace
