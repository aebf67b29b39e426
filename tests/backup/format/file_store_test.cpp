// The index helpers and the file store on real folders, SQLite files and
// property lists made here.
#include "backup/format/file_store.h"
#include "backup/format/manifest_index.h"
#include "crypto_fixtures.h"
#include "temp_home.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace quarnel;
using namespace quarnel::core;
using namespace backup_crypto_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// "CameraRollDomain" + "-" + "Media/PhotoData/Photos.sqlite".
constexpr const char* photos_id = "12b144c0bd44f2b3dffd9186d3f9c05b917cee25";

// The dictionary takes over the value node, so a caller neither frees nor reuses it afterwards. A
// null value leaves the dictionary empty whatever the key, which is how the NoKey case gets a
// dictionary root without entries.
plist_t manifest_with(const char* key, plist_t value)
{
    plist_t dict = plist_new_dict();
    if (value) plist_dict_set_item(dict, key, value);
    return dict;
}

// Runs the query to its first row and answers the first column as text. A failure comes back as
// the SQLite message in angle brackets, so a failed comparison prints the cause. The column must
// not be NULL, because a std::string cannot be built from a null pointer.
std::string single_text(const SqliteDb& db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    // The result code need not be looked at: on an error SQLite sets the statement pointer to
    // null, and the test of the statement below catches that.
    sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr);
    SqliteStmt statement(raw);
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW)
        return "<" + std::string(sqlite3_errmsg(db.get())) + ">";
    // The text belongs to the statement and dies with it. The returned std::string copies it
    // before the statement goes out of scope.
    return reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
}

// The rows are appended to the CREATE TABLE text as finished SQL, so they must be complete INSERT
// statements with five values in the order of these columns. fileID is a primary key: a repeated
// text ID would fail the script.
void write_index(const fs::path& backup, const std::string& rows)
{
    write_sqlite(backup / "Manifest.db",
        "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file "
        "BLOB);"
            + rows);
}

} // namespace

// Each case gets a folder named after itself and puts something, or nothing, at Manifest.plist. A
// manifest that is missing, unparsable or of the wrong shape has to answer false like a plain one,
// without an exception.
TEST(ManifestIndex, IsEncryptedOnlyForTheBooleanTrue)
{
    qt::TempHome home;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool encrypted;
    };
    const Case cases[] = {
        { "Missing", [](const fs::path&) {}, false },
        { "Garbage",
            [](const fs::path& b) { write_bytes(b / "Manifest.plist", bytes_of("not a plist at all")); },
            false },
        { "Empty", [](const fs::path& b) { write_bytes(b / "Manifest.plist", {}); }, false },
        { "ArrayRoot",
            [](const fs::path& b) {
                // A well-formed property list whose root has no keys at all: the root's type has
                // to be checked before IsEncrypted is looked up.
                write_plist(b / "Manifest.plist", plist_new_array(), PlistFormat::Binary);
            },
            false },
        { "NoKey",
            [](const fs::path& b) {
                write_plist(b / "Manifest.plist", manifest_with("x", nullptr), PlistFormat::Xml);
            },
            false },
        { "False",
            [](const fs::path& b) {
                write_plist(b / "Manifest.plist", manifest_with("IsEncrypted", plist_new_bool(0)),
                    PlistFormat::Binary);
            },
            false },
        { "TextTrue",
            [](const fs::path& b) {
                // The key is there, but its node is a string. Only the node type tells it from the
                // boolean, so a reader that converted values to text would wrongly answer true.
                write_plist(b / "Manifest.plist", manifest_with("IsEncrypted", plist_new_string("true")),
                    PlistFormat::Xml);
            },
            false },
        { "IntegerOne",
            [](const fs::path& b) {
                // An integer node of 1 is a different type from a boolean node of true, so it does
                // not count although it is non-zero.
                write_plist(
                    b / "Manifest.plist", manifest_with("IsEncrypted", plist_new_uint(1)), PlistFormat::Xml);
            },
            false },
        { "FolderInsteadOfFile", [](const fs::path& b) { fs::create_directories(b / "Manifest.plist"); },
            false },
        { "TrueXml",
            [](const fs::path& b) {
                write_plist(
                    b / "Manifest.plist", manifest_with("IsEncrypted", plist_new_bool(1)), PlistFormat::Xml);
            },
            true },
        { "TrueBinary",
            [](const fs::path& b) {
                write_plist(b / "Manifest.plist", manifest_with("IsEncrypted", plist_new_bool(1)),
                    PlistFormat::Binary);
            },
            true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the folder name, so two cases of the same name would share a
        // folder and the later one would find the earlier one's manifest.
        auto backup = home.root() / c.name;
        fs::create_directories(backup);
        c.make(backup);
        EXPECT_EQ(backup::format::manifest_is_encrypted(backup), c.encrypted);
    }
}

TEST(ManifestIndex, ImmutableOpenNamesExactlyTheFileOfThePath)
{
    qt::TempHome home;
    // Pairs of folders whose names would collide if the path went into the URI
    // unescaped (or were decoded once too often).
    const std::vector<std::string> names = { "plain", "a?b", "a%3Fb", "x#y", "x%23y", "p%q", "p%25q",
        "sp ace", "t&immutable=0", "uni\xC3\xA7", "bad\xFF\xFEutf8", "semi;colon" };
    // All databases exist before the first is opened. A wrongly escaped path then lands on a real
    // file with another value instead of merely failing: "a%3Fb" decoded once too often becomes
    // "a?b", whose table holds the hash of "a?b".
    for (const auto& name : names) {
        auto folder = home.root() / "dbs" / name;
        fs::create_directories(folder);
        // The hash stands in for the name because it is plain digits and needs no SQL quoting,
        // even for names with bytes that are not UTF-8. std::hash gives the same result for the
        // same string within one run, so the reading loop can compute it again.
        write_sqlite(folder / "x.db",
            "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('"
                + std::to_string(std::hash<std::string> {}(name)) + "');");
    }
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto folder = home.root() / "dbs" / name;
        auto db = core::open_sqlite_immutable(folder / "x.db");
        ASSERT_TRUE(db) << db.error().text();
        EXPECT_EQ(single_text(*db, "SELECT v FROM t"), std::to_string(std::hash<std::string> {}(name)));
        // SQLite answers 1 for a read-only database, 0 for a writable one and -1 for an unknown
        // name, so the comparison with 1 rules out both others.
        EXPECT_EQ(sqlite3_db_readonly(db->get(), "main"), 1);
        // Closes the connection first, so that the count below is of what an open, a read and a
        // close leave behind: x.db alone.
        db->reset();
        // Immutable: nothing beside the database appears.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
    // A path beginning with "//" is a path, not a host.
    auto doubled = fs::path("/" + (home.root() / "dbs" / "plain" / "x.db").string());
    // The root is absolute, so the extra slash makes the path start with two. Placed directly
    // after "file:" in a URI, those would introduce a host, and the first folder name would be
    // taken for it.
    auto db = core::open_sqlite_immutable(doubled);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(single_text(*db, "SELECT count(*) FROM t"), "1");
}

TEST(ManifestIndex, ImmutableOpenOfAMissingFile)
{
    qt::TempHome home;
    auto missing = home.root() / "nope" / "x.db";
    auto db = core::open_sqlite_immutable(missing);
    ASSERT_FALSE(db);
    // The whole text is compared, path included, so a change of the wording in the opening
    // function has to be made here too.
    EXPECT_EQ(db.error().text(), "SQLite veri tabanı dosyası bulunamadı: " + missing.string());
    // The length of 8 keeps the NUL and the "b" after it; without it the string would end at
    // "/tmp/a". SQLite takes file names as C strings and would see just that shorter path, so such
    // a path has to be refused before it gets there.
    auto with_nul = core::open_sqlite_immutable(fs::path(std::string("/tmp/a\0b", 8)));
    ASSERT_FALSE(with_nul);
    EXPECT_TRUE(with_nul.error().text().starts_with("SQLite veri tabanı dosyası bulunamadı: "));
}

// A stored file lies either in a sub-folder named by the first two characters of its ID or
// directly in the backup. The ID must be hexadecimal, and the answer is a canonical path that
// still lies within the canonical backup folder.
TEST(FileStore, PlainBackupFilePath)
{
    qt::TempHome home;
    auto backup = home.root() / "backup";
    auto outside = home.root() / "outside.bin";
    write_bytes(outside, bytes_of("secret"));
    const std::string id = photos_id;
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
    const std::string flat_only = "00aa00aa00aa00aa00aa00aa00aa00aa00aa00aa";
    const std::string both = "11bb11bb11bb11bb11bb11bb11bb11bb11bb11bb";
    const std::string escaping = "22cc22cc22cc22cc22cc22cc22cc22cc22cc22cc";
    const std::string inner_link = "33dd33dd33dd33dd33dd33dd33dd33dd33dd33dd";
    const std::string folder_id = "44ee44ee44ee44ee44ee44ee44ee44ee44ee44ee";
    write_bytes(backup / id.substr(0, 2) / id, bytes_of("hashed"));
    // Stored under "AB" with its letters as they are: the ID is used unchanged, since lower-casing
    // it would miss the file on a case-sensitive file system.
    write_bytes(backup / upper.substr(0, 2) / upper, bytes_of("upper"));
    write_bytes(backup / flat_only, bytes_of("flat"));
    // The same ID in both layouts. The paths differ, so the expected path alone shows that the
    // sub-folder is tried first.
    write_bytes(backup / both.substr(0, 2) / both, bytes_of("both-hashed"));
    write_bytes(backup / both, bytes_of("both-flat"));
    fs::create_directories(backup / "22");
    fs::create_symlink(outside, backup / "22" / escaping);
    fs::create_directories(backup / "33");
    fs::create_symlink(backup / id.substr(0, 2) / id, backup / "33" / inner_link);
    fs::create_directories(backup / "44" / folder_id);
    // With "ab" a regular file, the hashed place "ab/ab" cannot exist, so the shortest accepted ID
    // is found in the flat layout.
    write_bytes(backup / "ab", bytes_of("two"));
    fs::create_directory_symlink(backup, home.root() / "link-to-backup");
    // A hashed sub-folder that is a link: to a folder outside, and to one inside.
    const std::string linked_out = "55ff55ff55ff55ff55ff55ff55ff55ff55ff55ff";
    const std::string linked_in = "66aa66aa66aa66aa66aa66aa66aa66aa66aa66aa";
    write_bytes(home.root() / "elsewhere" / linked_out, bytes_of("outside"));
    fs::create_directory_symlink(home.root() / "elsewhere", backup / "55");
    write_bytes(backup / "inner" / linked_in, bytes_of("inside"));
    fs::create_directory_symlink(backup / "inner", backup / "66");
    // Taken once the folder exists, because canonical() throws for a missing path. The expected
    // paths build on it, as the temporary root may itself be reached through a link.
    auto canonical = fs::canonical(backup);

    struct Case {
        std::string name, id;
        std::optional<fs::path> expected;
        fs::path folder;
    };
    // "Slash" joins to "12/" and the ID, which is a file that exists in the backup, so its empty
    // answer comes from the check of the characters and not from a failed lookup. "Missing" is the
    // opposite: valid characters with nothing stored.
    const Case cases[] = {
        { "Hashed", id, canonical / "12" / id, backup },
        { "UpperCase", upper, canonical / "AB" / upper, backup },
        { "FlatOnly", flat_only, canonical / flat_only, backup },
        { "HashedBeforeFlat", both, canonical / "11" / both, backup },
        { "LinkOutOfTheFolder", escaping, std::nullopt, backup },
        { "LinkInsideIsResolved", inner_link, canonical / "12" / id, backup },
        { "FolderIsNoFile", folder_id, std::nullopt, backup },
        { "ThroughALinkedFolder", id, canonical / "12" / id, home.root() / "link-to-backup" },
        { "SubFolderLinkedOutside", linked_out, std::nullopt, backup },
        { "SubFolderLinkedInside", linked_in, canonical / "inner" / linked_in, backup },
        { "TwoCharacters", "ab", canonical / "ab", backup },
        { "OneCharacter", "a", std::nullopt, backup },
        { "Slash", "12/" + id, std::nullopt, backup },
        { "Backslash", "12\\" + id, std::nullopt, backup },
        { "DotDot", "..", std::nullopt, backup },
        { "LetterBeyondF", "g" + id.substr(1), std::nullopt, backup },
        { "Missing", "ffff", std::nullopt, backup },
        { "NoFolder", id, std::nullopt, home.root() / "no-such-backup" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backup::format::plain_backup_file_path(c.folder, c.id), c.expected);
        // An opened backup's folder is canonical already: the same answers.
        std::error_code error;
        // The error code keeps the "NoFolder" case from throwing; the second function takes a
        // canonical folder and is not asked there.
        if (auto folder = fs::canonical(c.folder, error); !error) {
            EXPECT_EQ(backup::format::stored_file_in_canonical_folder(folder, c.id), c.expected);
        }
    }
}

// The index is asked first for the ID of a domain and path, and the default ID serves when it
// gives none. The expected paths are joined to the folder as it was passed, not made canonical.
TEST(FileStore, LocateBackupFile)
{
    qt::TempHome home;
    auto outside = home.root() / "outside.db";
    write_bytes(outside, bytes_of("x"));
    const std::string indexed = "aaaa0000aaaa0000aaaa0000aaaa0000aaaa0000";
    const std::string fallback = "bbbb0000bbbb0000bbbb0000bbbb0000bbbb0000";
    const std::string flat = "cccc0000cccc0000cccc0000cccc0000cccc0000";

    auto with_index = home.root() / "indexed";
    // Text affinity does not convert blobs, so X'6262' stays a blob although its bytes spell "bb".
    // That gives a row whose ID is not text.
    write_index(with_index,
        "INSERT INTO Files VALUES ('" + indexed
            + "', 'HomeDomain', 'Library/a.db', 1, NULL);"
              "INSERT INTO Files VALUES ('../evil', 'HomeDomain', 'Library/evil.db', 1, NULL);"
              "INSERT INTO Files VALUES ('"
            + flat
            + "', 'HomeDomain', 'Library/flat.db', 1, NULL);"
              "INSERT INTO Files VALUES (X'6262', 'HomeDomain', 'Library/blob.db', 1, NULL);");
    write_bytes(with_index / "aa" / indexed, bytes_of("indexed"));
    write_bytes(with_index / "bb" / fallback, bytes_of("fallback"));
    write_bytes(with_index / flat, bytes_of("flat"));
    fs::create_directories(with_index / "dd");
    // The expected answer for this link is its own path, unresolved, whereas
    // plain_backup_file_path answers nothing for a link that leads out of the folder.
    fs::create_symlink(outside, with_index / "dd" / "dd");

    // An encrypted backup: its stored index is ciphertext, not SQLite.
    auto encrypted = home.root() / "encrypted";
    // SQLite reads the header late, so opening such a file can succeed and the error come with the
    // first statement. Either failure has to lead to the default ID.
    write_bytes(encrypted / "Manifest.db", Bytes(4096, 0x5A));
    write_bytes(encrypted / "bb" / fallback, bytes_of("fallback"));

    struct Case {
        const char* name;
        fs::path backup;
        std::string domain, path, default_id;
        std::optional<fs::path> expected;
    };
    // A matching row with an unusable text ID ends the search: "../evil" answers nothing although
    // the default file is stored. A blob ID counts as no row, and the default is used. "NoIndex"
    // takes the "bb" folder itself as the backup, where the default file lies flat.
    const Case cases[] = {
        { "RowWins", with_index, "HomeDomain", "Library/a.db", fallback, with_index / "aa" / indexed },
        { "DomainIsExact", with_index, "homedomain", "Library/a.db", fallback, with_index / "bb" / fallback },
        { "NoRowUsesDefault", with_index, "HomeDomain", "Library/other.db", fallback,
            with_index / "bb" / fallback },
        { "RowWithDotsAnswersNone", with_index, "HomeDomain", "Library/evil.db", fallback, std::nullopt },
        { "RowThatIsABlobKeepsDefault", with_index, "HomeDomain", "Library/blob.db", fallback,
            with_index / "bb" / fallback },
        { "FlatLayout", with_index, "HomeDomain", "Library/flat.db", fallback, with_index / flat },
        { "TwoCharacterIdAndNoContainmentTest", with_index, "X", "y", "dd", with_index / "dd" / "dd" },
        { "DefaultWithSlash", with_index, "X", "y", "bb/" + fallback, std::nullopt },
        { "NothingStored", with_index, "X", "y", "eeee", std::nullopt },
        { "EncryptedUsesDefault", encrypted, "HomeDomain", "Library/a.db", fallback,
            encrypted / "bb" / fallback },
        { "NoIndex", home.root() / "encrypted" / "bb", "X", "y", fallback,
            home.root() / "encrypted" / "bb" / fallback },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backup::format::locate_backup_file(c.backup, c.domain, c.path, c.default_id), c.expected);
    }
}
