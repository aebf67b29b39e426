// The extracted archive's description: its exact layout, its strict reader,
// and the command that finds the archive of a backup path.
#include "backup/raw/extracted_archive.h"

#include "command_call.h"
#include "housekeeping_fixtures.h"
#include "temp_home.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace quarnel;
using namespace quarnel::housekeeping_test;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Builds a two-category description in which only the source path varies. The second byte size is
// 18446744073709551615, the largest unsigned 64-bit value, so a round trip through a signed
// integer or a double would show.
backup::raw::ExtractedArchiveManifest sample_manifest(std::string source)
{
    return {
        .format_version = 1,
        .created_at = "2025-03-14T09:26:53.250+00:00",
        .source_backup_path = std::move(source),
        .categories = {
            { "whatsapp", "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite", "7c7fba66680ef796b916b067077cc246adacf01d", 8192 },
            { "sms", "HomeDomain", "Library/SMS/sms.db", "3d0d7e5fb2ce288813306e4d4636395e047a3d28", 18446744073709551615ull },
        },
    };
}

// A valid description with one piece of its text replaced.
std::string sample_text_with(const std::string& from, const std::string& to)
{
    // Only the first match is replaced: a pattern such as the byteSize of 8192 changes the first
    // category and leaves the second alone.
    std::string text = *backup::raw::serialize_archive_manifest(sample_manifest("/b/X"));
    auto at = text.find(from);
    // EXPECT is used because ASSERT can't appear in a function that returns a value. When the
    // pattern is missing, replace then throws out_of_range, so a stale pattern can't slip through
    // as unchanged text.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

} // namespace

// Compares the text byte for byte: key order, two-space indentation, no newline at the end, and ş
// written as plain UTF-8 instead of an escape.
TEST(ArchiveManifest, SerialisesInItsLayout)
{
    backup::raw::ExtractedArchiveManifest manifest = sample_manifest("/b/Ayşe");
    manifest.categories.resize(1);
    EXPECT_EQ(*backup::raw::serialize_archive_manifest(manifest),
        "{\n"
        "  \"formatVersion\": 1,\n"
        "  \"createdAt\": \"2025-03-14T09:26:53.250+00:00\",\n"
        "  \"sourceBackupPath\": \"/b/Ayşe\",\n"
        "  \"categories\": [\n"
        "    {\n"
        "      \"name\": \"whatsapp\",\n"
        "      \"domain\": \"AppDomainGroup-group.net.whatsapp.WhatsApp.shared\",\n"
        "      \"relativePath\": \"ChatStorage.sqlite\",\n"
        "      \"fileId\": \"7c7fba66680ef796b916b067077cc246adacf01d\",\n"
        "      \"byteSize\": 8192\n"
        "    }\n"
        "  ]\n"
        "}");
    // An empty list stays on one line as [], with no line break between the brackets.
    manifest.categories.clear();
    EXPECT_TRUE(backup::raw::serialize_archive_manifest(manifest)->ends_with("\"categories\": []\n}"));
}

TEST(ArchiveManifest, FormatsCreatedAt)
{
    using namespace std::chrono;
    // 2025-03-14T09:26:53Z is 1741944413 seconds after 1970.
    const sys_seconds base { seconds(1741944413) };
    struct Case {
        nanoseconds fraction;
        const char* text;
    };
    // The fraction takes 0, 3, 6 or 9 digits, the shortest of these that loses nothing. 250 ms
    // gives .250 and 250001 µs gives .250001, while 1 ns needs all nine. 120000000 ns gives .120,
    // not .12, because digits come in groups of three.
    const Case cases[] = {
        { nanoseconds(0), "2025-03-14T09:26:53+00:00" },
        { milliseconds(250), "2025-03-14T09:26:53.250+00:00" },
        { microseconds(250001), "2025-03-14T09:26:53.250001+00:00" },
        { nanoseconds(1), "2025-03-14T09:26:53.000000001+00:00" },
        { nanoseconds(120000000), "2025-03-14T09:26:53.120+00:00" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The cast is needed because the sum counts nanoseconds, which need not be the system
        // clock's own unit. The 1 ns row relies on a clock type that keeps nanoseconds; a coarser
        // one would cut the fraction to zero.
        EXPECT_EQ(backup::raw::format_created_at(time_point_cast<system_clock::duration>(base + c.fraction)),
            c.text);
    }
}

TEST(ArchiveManifest, NamesArchivesByTheFinalName)
{
    struct Case {
        const char* path;
        const char* name;
    };
    // A trailing slash or "/." doesn't change the name. Paths ending in "..", the root and the
    // empty path have no usable final name and give an empty string. The byte 0xff isn't valid
    // UTF-8 and becomes the replacement character, EF BF BD.
    const Case cases[] = {
        { "/m/Backup/00008110-001A", "00008110-001A" },
        { "/m/Backup/00008110-001A/", "00008110-001A" },
        { "/m/Backup/00008110-001A/.", "00008110-001A" },
        { "relative/X", "X" },
        { "/m/Backup/..", "" },
        { "/", "" },
        { "", "" },
        { "/m/B\xff", "B\xef\xbf\xbd" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(backup::raw::archive_name_of(c.path), c.name);
    }
}

// Unknown keys and white space around the object are accepted, while duplicate, missing, mistyped
// or out-of-range fields and trailing text are refused, each with its exact message.
TEST(ArchiveManifest, ReadsStrictly)
{
    struct Case {
        const char* name;
        std::string text;
        const char* error; // empty: parses
    };
    const std::string valid = *backup::raw::serialize_archive_manifest(sample_manifest("/b/X"));
    const Case cases[] = {
        { "Valid", valid, "" },
        { "SurroundingWhiteSpace", " \n\t" + valid + "\n\n ", "" },
        { "UnknownKeysIgnored",
            sample_text_with("\"formatVersion\": 1", "\"extra\": {\"a\": [1]}, \"formatVersion\": 1"), "" },
        { "OtherVersionKept", sample_text_with("\"formatVersion\": 1", "\"formatVersion\": 2"), "" },
        { "DuplicateKey",
            sample_text_with("\"formatVersion\": 1", "\"formatVersion\": 1, \"formatVersion\": 1"),
            "duplicate field `formatVersion`" },
        { "DuplicateKeyInCategory",
            sample_text_with("\"name\": \"sms\"", "\"name\": \"sms\", \"name\": \"x\""),
            "duplicate field `name`" },
        { "MissingCreatedAt", sample_text_with("\"createdAt\"", "\"createdOn\""),
            "missing field `createdAt`" },
        { "MissingByteSize", sample_text_with("\"byteSize\": 8192", "\"size\": 8192"),
            "missing field `byteSize`" },
        { "TrailingText", valid + " x", "trailing characters at line 21 column 3" },
        { "SecondObject", valid + "{}", "trailing characters at line 21 column 2" },
        { "Empty", "",
            "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
            "expected '[', '{', or a literal" },
        { "NotAnObject", "[]", "invalid type: expected an archive manifest object" },
        { "VersionTooLarge", sample_text_with("\"formatVersion\": 1", "\"formatVersion\": 4294967296"),
            "invalid value for `formatVersion`: expected u32" },
        { "VersionNegative", sample_text_with("\"formatVersion\": 1", "\"formatVersion\": -1"),
            "invalid value for `formatVersion`: expected u32" },
        { "VersionFraction", sample_text_with("\"formatVersion\": 1", "\"formatVersion\": 1.5"),
            "invalid value for `formatVersion`: expected u32" },
        { "ByteSizeTooLarge", sample_text_with("18446744073709551615", "18446744073709551616"),
            "invalid value for `byteSize`: expected u64" },
        { "CreatedAtNotText", sample_text_with("\"2025-03-14T09:26:53.250+00:00\"", "null"),
            "invalid type for `createdAt`: expected a string" },
        { "CategoriesNotArray", sample_text_with("\"categories\": [", "\"categories\": 1, \"x\": ["),
            "invalid type for `categories`: expected an array" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = backup::raw::parse_archive_manifest(c.text);
        // An empty error string begins with its terminating NUL, so this is false for rows that
        // must parse.
        if (*c.error) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error().text();
        // These values hold for every accepted row, since none of their edits touches the source
        // path or the categories.
        EXPECT_EQ(parsed->source_backup_path, "/b/X");
        ASSERT_EQ(parsed->categories.size(), 2u);
        EXPECT_EQ(parsed->categories[1].byte_size, 18446744073709551615ull);
        EXPECT_EQ(parsed->categories[0].file_id, "7c7fba66680ef796b916b067077cc246adacf01d");
    }
    // Picks the OtherVersionKept row by position, so a row inserted before it needs this index
    // moved. The reader hands on version 2 instead of refusing it.
    EXPECT_EQ(backup::raw::parse_archive_manifest(cases[3].text)->format_version, 2u);
}

// Follows one application through no archive, one archive, two archives with the same final name,
// and then a damaged one. The steps build on each other's files, so their order matters.
TEST(ArchiveManifestCommand, FindsTheArchiveOfAPath)
{
    qt::TempHome home;
    auto app = std::make_shared<HeadlessApplication>();
    fs::path archives = home.data_home() / "Quarnel/ExtractedDatabases";
    const std::string first = (home.data_home() / "MobileSync/Backup/UDID1").string();
    // Ends in the same name as the first path but lies elsewhere, so both sources compete for the
    // archive folder UDID1.
    const std::string second = "/media/me/Disk/UDID1";
    auto ask = [&](const std::string& path) {
        return qt::call(app, "read_extracted_archive_manifest", { { "sourceBackupPath", path } });
    };

    auto missing = ask(first);
    // Having no archive is a successful answer with a null value, not an error.
    EXPECT_TRUE(missing.ok);
    EXPECT_EQ(missing.value(), nullptr);

    fs::create_directories(archives / "UDID1");
    ASSERT_TRUE(backup::raw::write_archive_manifest(archives / "UDID1", sample_manifest(first)));
    // Both sides are compared as parsed JSON, so the layout of the command's answer doesn't matter
    // here.
    json expected = json::parse(*backup::raw::serialize_archive_manifest(sample_manifest(first)));
    // A path with the same final name reads the same archive while it is the only one.
    for (const auto& path : { first, first + "/", second }) {
        SCOPED_TRACE(path);
        auto answer = ask(path);
        ASSERT_TRUE(answer.ok) << answer.value();
        EXPECT_EQ(answer.value(), expected);
    }

    // Once the second source has an archive of its own, each path reads its own.
    auto slot = backup::raw::choose_archive_folder("UDID1", second);
    ASSERT_TRUE(slot);
    // UDID1 already holds a description naming the first source, so the second source is given the
    // name with " (2)" added. Asking again for the first source returns its existing folder, not a
    // new one.
    EXPECT_EQ(*slot, archives / "UDID1 (2)");
    EXPECT_EQ(*backup::raw::choose_archive_folder("UDID1", first), archives / "UDID1");
    fs::create_directories(*slot);
    ASSERT_TRUE(backup::raw::write_archive_manifest(*slot, sample_manifest(second)));
    EXPECT_EQ(ask(second).value()["sourceBackupPath"], second);
    EXPECT_EQ(ask(first).value()["sourceBackupPath"], first);

    struct Broken {
        const char* name;
        std::string content;
        const char* error;
    };
    // The first two rows are read but don't parse; the third fails earlier, while reading, because
    // of a byte that isn't UTF-8. The Duplicate row also lacks the other fields, yet the duplicate
    // is what gets reported.
    const Broken broken[] = {
        { "Empty", "",
            "Arşiv manifesti çözümlenemedi: parse error at line 1, column 1: syntax error while parsing "
            "value - "
            "unexpected end of input; expected '[', '{', or a literal" },
        { "Duplicate", "{\"formatVersion\": 1, \"formatVersion\": 1}",
            "Arşiv manifesti çözümlenemedi: duplicate field `formatVersion`" },
        { "NotUtf8", "{\"a\": \"\xff\"}", "Arşiv manifesti okunamadı: stream did not contain valid UTF-8" },
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        qt::write_file(archives / "UDID1/archive_manifest.json", b.content);
        // This path matches neither recorded source, so the answer comes from the folder named
        // after its final part, which is the damaged one.
        auto answer = ask("/elsewhere/UDID1");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value(), b.error);
        // The source whose archive is intact still reads it.
        EXPECT_EQ(ask(second).value()["sourceBackupPath"], second);
    }
    // The file has to go first, because a directory can't be created over it. Opening or reading
    // the directory as a file then fails with EISDIR (21).
    fs::remove(archives / "UDID1/archive_manifest.json");
    fs::create_directory(archives / "UDID1/archive_manifest.json");
    EXPECT_EQ(ask("/elsewhere/UDID1").value(), "Arşiv manifesti okunamadı: Is a directory (os error 21)");
}

// A description that cannot be written in full leaves the earlier one whole,
// and no temporary file behind.
TEST(ArchiveManifest, AFailedWriteKeepsTheEarlierDescription)
{
    qt::TempHome home;
    fs::path archive = home.root() / "archive";
    fs::create_directories(archive);
    ASSERT_TRUE(backup::raw::write_archive_manifest(archive, sample_manifest("/b/first")));
    const std::string before = qt::read_file(archive / backup::raw::archive_manifest_file_name);

    // The path alone is 8195 bytes, so the description can't fit under the 4096-byte limit set
    // below.
    auto larger = sample_manifest("/b/" + std::string(8192, 'x'));
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns an error instead. This must come before the limit is
    // lowered.
    auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    // Only the soft limit is lowered. An unprivileged process couldn't raise a lowered hard limit
    // again, and the limit would then stay for the rest of the test run.
    limit.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The limit applies to the whole process, so nothing but this write runs under it. The checks
    // wait until limit and signal are restored; a failing ASSERT returns at once and would
    // otherwise leave both changed for later tests.
    auto written = backup::raw::write_archive_manifest(archive, larger);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_signal);

    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().text().starts_with("Arşiv manifesti yazılamadı: ")) << written.error().text();
    // The earlier text must survive byte for byte, so a write that truncates the existing file
    // before failing would be caught here.
    EXPECT_EQ(qt::read_file(archive / backup::raw::archive_manifest_file_name), before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(archive))
        names.push_back(entry.path().filename().string());
    // Comparing the full list of names means that a leftover temporary file of any name fails the
    // test.
    EXPECT_EQ(names, std::vector<std::string> { std::string(backup::raw::archive_manifest_file_name) });
}
