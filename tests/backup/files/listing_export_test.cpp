// Listing, searching and exporting the files of plain backups.
#include "backup/files/backup_files.h"
#include "backup_files_support.h"
#include "generated_backups_suite.h"
#include "temp_home.h"
#include "test_registries.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::backup_files_test;
namespace fs = std::filesystem;

namespace {

// Describes backups as JSON specs, has them generated, and compares what the listing, search and
// export functions return with the generator's own record of each file. The specs feed
// PlainBackupFiles::tree(), and each test looks its backup up by folder name. Pages are checked
// through expect_page() against an expected list from listed_files(), while exports are checked by
// the bytes and names found on disk. Some tests call the library functions directly; others go
// through a CommandRunner to see the JSON or error text a caller receives. Export tests write
// under out_dir(), each in a subfolder of its own, so they do not meet each other's files.
nlohmann::json listing_backup_spec()
{
    nlohmann::json files = nlohmann::json::array();
    // Paths count down while rows are added: i = 0 gives file_119 and i = 119 gives file_000. A
    // listing that returned rows in insertion order would therefore fail the order check.
    for (int i = 0; i < 120; ++i)
        files.push_back({ { "domain", "AppDomain-com.example.docs" },
            { "path", fmt::format("Documents/file_{:03}.txt", 119 - i) },
            { "content", fmt::format("doc {}\n", i) } });
    // Sizes run from 10 to 138, a different one for each photo, so a size attached to the wrong
    // row shows up.
    for (int i = 0; i < 129; ++i)
        files.push_back({ { "domain", "CameraRollDomain" },
            { "path", fmt::format("Media/DCIM/100APPLE/IMG_{:04}.JPG", i) }, { "size", 10 + i } });
    files.push_back(
        { { "domain", "HomeDomain" }, { "path", "Library/SMS/sms.db" }, { "content", "not really sms" } });
    // A link row with flags 4 must stay out of listings. Without it the regular files number 120 +
    // 129 + 1 = 250, the total that the paging test relies on.
    files.push_back(
        { { "domain", "HomeDomain" }, { "path", "Library/Link" }, { "flags", 4 }, { "target", "/x" } });
    return { { "folder", "listing" }, { "files", files } };
}

// Three domains hold the same relative path, so a flat export has to invent names for two of them.
// The rest are rows that export differently: a name without an extension, a file without content
// and a directory.
nlohmann::json duplicates_backup_spec()
{
    nlohmann::json files = nlohmann::json::array();
    // The content names the domain, so a test can tell which of the three files ended up under
    // which exported name.
    for (const char* domain : { "HomeDomain", "AppDomain-com.example.a", "AppDomain-com.example.b" })
        files.push_back({ { "domain", domain }, { "path", "Library/Info.plist" },
            { "content", fmt::format("info of {}", domain) } });
    files.push_back({ { "domain", "HomeDomain" }, { "path", "Documents/README" }, { "content", "read me" } });
    // The row is in the index but no content is stored for it, so exporting it must count as a
    // failure.
    files.push_back({ { "domain", "HomeDomain" }, { "path", "Documents/gone.txt" }, { "content", "x" },
        { "store", false } });
    files.push_back({ { "domain", "HomeDomain" }, { "path", "Documents/sub" }, { "flags", 2 } });
    return { { "folder", "dups" }, { "files", files } };
}

class PlainBackupFiles : public qt::GeneratedBackupsSuite<PlainBackupFiles> {
public:
    static nlohmann::json tree()
    {
        nlohmann::json plain = { { "folder", "plain" }, { "preset", "plain" } };
        // '#', '?' and '%41' have a meaning inside a URI, and the slash nests the backup one
        // folder deeper. A path pasted unescaped into a URI would name some other place.
        nlohmann::json odd = { { "folder", "odd#name?x=%41 y/00008110-ODD" }, { "preset", "plain" } };
        return { { "backups", { listing_backup_spec(), duplicates_backup_spec(), plain, odd } } };
    }

protected:
    // Only builds the path and creates nothing, so a test can leave the creation of the folder to
    // the export.
    static fs::path out_dir(std::string_view name) { return s_home->root() / "out" / std::string(name); }
};

// Checks that a page is exactly the rows want[from] to want[from + count - 1], in that order. The
// caller must keep from + count within want, except that with count 0 nothing is indexed and from
// may be any value, such as 4294967295.
void expect_page(const std::vector<backup::files::BackupFileEntry>& got,
    const std::vector<const qt::GeneratedFile*>& want, std::size_t from, std::size_t count)
{
    // A wrong length must end the helper here, since the loop indexes got up to count. It ends
    // only this helper; the calling test goes on.
    ASSERT_EQ(got.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(want[from + i]->relative_path);
        const auto& file = *want[from + i];
        EXPECT_EQ(got[i].file_id, file.file_id);
        EXPECT_EQ(got[i].domain, file.domain);
        EXPECT_EQ(got[i].relative_path, file.relative_path);
        EXPECT_EQ(got[i].name, expected_name(file.relative_path));
        // A file without stored content must have no size at all, which is different from a size
        // of zero.
        if (file.stored)
            EXPECT_EQ(got[i].size_bytes, std::optional<std::uint64_t>(file.size));
        else
            EXPECT_EQ(got[i].size_bytes, std::nullopt);
    }
}

TEST_F(PlainBackupFiles, ListsPagesOfTwoHundredInIndexOrder)
{
    const auto& listing = backup("listing");
    auto all = listed_files(listing, "");
    // Guards the page arithmetic below: 250 rows make one full page of 200 and one of 50.
    ASSERT_EQ(all.size(), 250u);
    struct Case {
        std::uint32_t offset;
        std::size_t count;
    };
    // Offset 200 leaves 250 - 200 = 50 rows. An offset equal to the total, or the largest 32-bit
    // value, must give an empty page and not an error or a wrapped position.
    for (const Case& c : { Case { 0, 200 }, Case { 200, 50 }, Case { 250, 0 }, Case { 4294967295u, 0 } }) {
        SCOPED_TRACE(c.offset);
        auto page = backup::files::list_backup_files(opened_backup(listing.path), "", c.offset);
        ASSERT_TRUE(page) << page.error().text();
        EXPECT_FALSE(page->truncated);
        expect_page(page->files, all, c.offset, c.count);
    }
}

TEST_F(PlainBackupFiles, SearchMatchesPathOrDomainAsPlainText)
{
    struct Case {
        const char* backup;
        const char* query;
        // The expected rows come from the helper's own search, so if that found nothing, an empty
        // page would pass. For example, "file_11" must find at least file_110 to file_119, which
        // is 10 rows.
        std::size_t at_least; // guards against a model that matches nothing
    };
    const Case cases[] = {
        { "listing", "sms", 1 },
        { "listing", "SMS", 1 },
        { "listing", "homedomain", 1 },
        { "listing", "file_11", 10 },
        { "plain", "%", 1 }, // "100%_done.txt" only: no wildcard
        { "plain", "_", 1 }, // "100%_done.txt" and the IMG_ names
        { "plain", "0%_d", 1 },
        { "plain", "missing", 1 }, // a row whose stored file is gone is listed, size null
        { "plain", "no such text", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.backup, c.query));
        const auto& generated = backup(c.backup);
        auto want = listed_files(generated, c.query);
        ASSERT_GE(want.size(), c.at_least);
        auto page = backup::files::list_backup_files(opened_backup(generated.path), c.query, 0);
        ASSERT_TRUE(page) << page.error().text();
        // Comparing the whole result from offset 0 works only while a query has at most 200
        // matches, the size of one page.
        expect_page(page->files, want, 0, want.size());
    }
    // Fixes one result in literal values, independent of the expected list used above. The name is
    // the last component of the path.
    auto sms = backup::files::list_backup_files(opened_backup(backup("listing").path), "sms", 0);
    ASSERT_TRUE(sms);
    ASSERT_EQ(sms->files.size(), 1u);
    EXPECT_EQ(sms->files[0].relative_path, "Library/SMS/sms.db");
    EXPECT_EQ(sms->files[0].name, "sms.db");
}

// Case is ignored by Unicode's rules and Turkish's dotted and dotless i, in
// the query and in the paths alike.
TEST_F(PlainBackupFiles, SearchIgnoresCaseByUnicodeRules)
{
    const std::string upper = "Documents/Çalışma Şubat ğüöı.txt";
    const std::string lower = "Documents/çalışma küçük.txt";
    struct Case {
        const char* query;
        std::vector<std::string> paths;
    };
    // Both paths contain "çalışma" in some case, so dotted and dotless i must match each other for
    // "Çalişma" to find them. Accents still count: "calisma" finds nothing, because c is not ç.
    const Case cases[] = {
        { "çalışma", { upper, lower } },
        { "ÇALIŞMA", { upper, lower } },
        { "Çalişma", { upper, lower } },
        { "şubat", { upper } },
        { "ĞÜÖI", { upper } },
        { "KÜÇÜK", { lower } },
        { "calisma", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto page = backup::files::list_backup_files(opened_backup(backup("plain").path), c.query, 0);
        ASSERT_TRUE(page) << page.error().text();
        std::vector<std::string> paths;
        for (const auto& file : page->files)
            paths.push_back(file.relative_path);
        // Both sides are sorted because this test is about which files match, not their order.
        std::sort(paths.begin(), paths.end());
        auto want = c.paths;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(paths, want);
    }
    // A search pages through the matches alone.
    auto second = backup::files::list_backup_files(opened_backup(backup("plain").path), "ÇALIŞMA", 1);
    ASSERT_TRUE(second);
    // Two files match, so offset 1 leaves one. Had the offset been applied to the unfiltered rows,
    // the count could differ.
    ASSERT_EQ(second->files.size(), 1u);
}

TEST_F(PlainBackupFiles, FolderWithUriCharactersListsItsOwnFiles)
{
    const auto& odd = backup("odd#name?x=%41 y/00008110-ODD");
    auto want = listed_files(odd, "");
    auto page = backup::files::list_backup_files(opened_backup(odd.path), "", 0);
    ASSERT_TRUE(page) << page.error().text();
    expect_page(page->files, want, 0, want.size());
}

TEST_F(PlainBackupFiles, CommandAnswersPageJson)
{
    CommandRunner runner;
    const auto& plain = backup("plain");
    auto answer = qt::call(runner.handle(), "list_backup_files",
        { { "backupPath", plain.path.string() }, { "query", "gone" }, { "offset", 0 } });
    ASSERT_TRUE(answer.ok) << answer.value();
    const auto* gone = plain.find_file("HomeDomain", "Library/Missing/gone.bin");
    ASSERT_NE(gone, nullptr);
    // The row has no stored content, so sizeBytes is present as null and not left out. totalCount
    // counts the matches of the query, here 1, not the rows of the backup.
    nlohmann::json want
        = { { "files",
                { { { "fileId", gone->file_id }, { "name", "gone.bin" }, { "domain", "HomeDomain" },
                    { "relativePath", "Library/Missing/gone.bin" }, { "sizeBytes", nullptr } } } },
              { "truncated", false }, { "totalCount", 1 } };
    // This comparison does not depend on key order, so the order is checked separately on the
    // serialized text, where position 1 is right after the opening brace.
    EXPECT_EQ(answer.value(), want);
    // Keys come in the documented order.
    EXPECT_EQ(answer.ordered().dump().find("\"files\""), 1u);

    auto missing = qt::call(runner.handle(), "list_backup_files",
        { { "backupPath", (s_home->root() / "nothing").string() }, { "query", "" }, { "offset", 0 } });
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value(),
        "Yedek indeksi okunamadı / Could not read backup index: Manifest.db not found in backup directory");
}

TEST_F(PlainBackupFiles, ExportsOneFileThroughTheSaveDialog)
{
    const auto& plain = backup("plain");
    const auto* notes = plain.find_file("HomeDomain", "Documents/notes.txt");
    const auto* gone = plain.find_file("HomeDomain", "Library/Missing/gone.bin");
    const auto* link = plain.find_file("HomeDomain", "Library/Link");
    // The case table below dereferences all three pointers.
    ASSERT_TRUE(notes && gone && link);
    auto folder = out_dir("single");
    fs::create_directories(folder);
    // The old content is longer than the new, so an export that overwrote it without truncating
    // would leave a tail and change the hash.
    qt::write_file(folder / "existing.txt", "old content that is longer than the notes");
    // The link's path differs from the source's path but leads to the same file, so comparing path
    // text alone would let the export write over its own source.
    fs::create_symlink(notes->stored_path, folder / "link-to-source");

    struct Case {
        const char* name;
        std::string file_id;
        std::string answer; // the dialog's answer; empty: no dialog expected
        std::string error; // empty: success
    };
    // The cases with an empty answer must fail before a dialog opens: the user is not asked for a
    // place to save a file that cannot be exported. A link's ID gets the same answer as an ID that
    // is not in the index. The two source cases do open the dialog, as the clash is known only
    // once a target is chosen.
    const Case cases[] = {
        { "NewFile", notes->file_id, (folder / "notes.txt").string(), "" },
        { "ReplacesAnotherFile", notes->file_id, (folder / "existing.txt").string(), "" },
        { "Cancelled", notes->file_id, "cancel", "CANCELLED" },
        { "SourceItself", notes->file_id, notes->stored_path.string(),
            "Kaynak dosyanın üzerine yazılamaz / Cannot overwrite source" },
        { "LinkToSource", notes->file_id, (folder / "link-to-source").string(),
            "Kaynak dosyanın üzerine yazılamaz / Cannot overwrite source" },
        { "NotInIndex", std::string(40, 'a'), "", "Query returned no rows" },
        { "MalformedNotInIndex", "../etc", "", "Query returned no rows" },
        { "ContentMissing", gone->file_id, "", "Dosya yedekte bulunamadı / File missing from backup" },
        { "NotARegularFile", link->file_id, "", "Query returned no rows" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new runner for each case keeps the count of opened dialogs to this case alone.
        CommandRunner runner(
            c.answer.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.answer });
        auto answer = qt::call(runner.handle(), "export_backup_file",
            { { "backupPath", plain.path.string() }, { "fileId", c.file_id } });
        EXPECT_EQ(runner.app().scripted_dialogs().opened().size(), c.answer.empty() ? 0u : 1u);
        if (!c.error.empty()) {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.value(), c.error);
            // A refused export has no output to hash.
            continue;
        }
        ASSERT_TRUE(answer.ok) << answer.value();
        EXPECT_EQ(answer.value(), c.answer);
        EXPECT_EQ(qt::file_sha256_hex(c.answer).value_or(""), notes->sha256);
    }
    // The source is untouched by the refused exports.
    EXPECT_EQ(qt::file_sha256_hex(notes->stored_path).value_or(""), notes->sha256);
}

TEST_F(PlainBackupFiles, BulkExportGivesEachFileAFreshUniqueName)
{
    const auto& dups = backup("dups");
    // The order matters: exported names are numbered in the order of the requested IDs, and info()
    // below uses the same indexes.
    std::vector<std::string> infos;
    for (const char* domain : { "HomeDomain", "AppDomain-com.example.a", "AppDomain-com.example.b" })
        infos.push_back(dups.find_file(domain, "Library/Info.plist")->file_id);
    auto readme = dups.find_file("HomeDomain", "Documents/README")->file_id;
    auto gone = dups.find_file("HomeDomain", "Documents/gone.txt")->file_id;
    auto directory = dups.find_file("HomeDomain", "Documents/sub")->file_id;

    struct Case {
        const char* name;
        std::vector<std::string> file_ids;
        std::map<std::string, std::string> before; // files already in the output folder
        std::map<std::string, std::string> after; // every file in it afterwards
        std::uint64_t exported, failed;
    };
    auto info = [&](int i) {
        return qt::read_file(dups.find_file(i == 0 ? "HomeDomain"
                                         : i == 1  ? "AppDomain-com.example.a"
                                                   : "AppDomain-com.example.b",
                                     "Library/Info.plist")
                                 ->stored_path);
    };
    // A name is taken if it was there before or was written earlier in the same call. With
    // Info.plist and Info_2.plist present, the first file gets _1, the second skips _1 and _2 and
    // gets _3, the third gets _4. In BadIdsCountAsFailed six of the eight IDs fail and use up no
    // number, so the second good file is still Info_1.plist.
    const Case cases[] = {
        { "ThreeInfoPlists", infos, {},
            { { "Info.plist", info(0) }, { "Info_1.plist", info(1) }, { "Info_2.plist", info(2) } }, 3, 0 },
        { "NeverReplacesFilesThatWereThere", infos,
            { { "Info.plist", "mine" }, { "Info_2.plist", "mine too" } },
            { { "Info.plist", "mine" }, { "Info_2.plist", "mine too" }, { "Info_1.plist", info(0) },
                { "Info_3.plist", info(1) }, { "Info_4.plist", info(2) } },
            3, 0 },
        { "SameIdTwiceAndNoExtension", { readme, readme, infos[0] }, {},
            { { "README", "read me" }, { "README_1", "read me" }, { "Info.plist", info(0) } }, 3, 0 },
        { "BadIdsCountAsFailed",
            { "zz", infos[0], "../../../../etc/passwd", std::string(40, 'g'), std::string(40, '0'), gone,
                directory, infos[1] },
            {}, { { "Info.plist", info(0) }, { "Info_1.plist", info(1) } }, 2, 6 },
        { "EmptyList", {}, {}, {}, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = out_dir("bulk") / c.name / "made/by/export";
        for (const auto& [name, content] : c.before) {
            // Runs only for cases with earlier files. In the others the export itself must create
            // all the nested folders, even for an empty list of IDs.
            fs::create_directories(folder);
            qt::write_file(folder / name, content);
        }
        auto result = backup::files::bulk_export_backup_files(opened_backup(dups.path), c.file_ids, folder);
        // IDs that fail are counted in the result and do not make the call itself fail.
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(result->exported_count, c.exported);
        EXPECT_EQ(result->failed_count, c.failed);
        EXPECT_EQ(result->export_path, folder.string());
        ASSERT_TRUE(fs::is_directory(folder));
        // Reading the whole folder, rather than only the expected names, also catches stray files
        // the export left behind.
        std::map<std::string, std::string> after;
        for (const auto& entry : fs::directory_iterator(folder))
            after[entry.path().filename().string()] = qt::read_file(entry.path());
        EXPECT_EQ(after, c.after);
    }
}

TEST_F(PlainBackupFiles, BulkExportCommandAndItsFailures)
{
    const auto& dups = backup("dups");
    // A regular file at this path makes it impossible to create "sub" beneath it, which produces
    // the "Not a directory" error expected below.
    auto blocker = out_dir("blocker");
    fs::create_directories(blocker.parent_path());
    qt::write_file(blocker, "a file where a folder should go");
    CommandRunner runner;
    struct Case {
        const char* name;
        fs::path backup_path;
        fs::path output;
        // An object when the call succeeds, and a plain string with the message when it fails.
        nlohmann::json answer;
        bool ok;
    };
    auto info = dups.find_file("HomeDomain", "Library/Info.plist")->file_id;
    // The space and the non-ASCII letter must come back unchanged in exportPath.
    auto ok_dir = out_dir("command") / "ü dir";
    const Case cases[] = {
        { "Exports", dups.path, ok_dir,
            { { "exportedCount", 1 }, { "failedCount", 1 }, { "exportPath", ok_dir.string() },
                { "failures",
                    { { { "fileId", "nope" }, { "reason", "Geçersiz dosya kimliği / Invalid file ID" },
                        { "code", nullptr } } } },
                { "renamedFiles", nlohmann::json::array() } },
            true },
        { "OutputUnderAFile", dups.path, blocker / "sub",
            "Failed to create output folder: Not a directory (os error 20)", false },
        { "NoIndex", s_home->root() / "nowhere", out_dir("noindex"),
            "Failed to read backup index (Manifest.db): Manifest.db not found in backup directory", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case asks for one good ID and one invalid one, hence one exported and one failed in
        // the first case. In the other two the whole call fails, so no counts are returned.
        auto answer = qt::call(runner.handle(), "bulk_export_backup_files",
            { { "backupPath", c.backup_path.string() }, { "fileIds", { info, "nope" } },
                { "outputDir", c.output.string() } });
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.value(), c.answer);
    }
    // A folder made before the index failed stays.
    EXPECT_TRUE(fs::is_directory(out_dir("noindex")));
}

// The number goes before the last dot only, so "archive.tar.gz" becomes "archive.tar_1.gz".
// Without a dot it goes at the end. A leading dot counts as the last one, which gives
// "_1.profile", and a trailing dot stays last, as in "name_3.". The largest 32-bit number must be
// written out in full.
TEST(BulkExportNames, NumbersBeforeTheLastDot)
{
    struct Case {
        const char* base;
        std::uint32_t n;
        const char* name;
    };
    const Case cases[] = {
        { "photo.jpg", 1, "photo_1.jpg" },
        { "archive.tar.gz", 1, "archive.tar_1.gz" },
        { ".profile", 1, "_1.profile" },
        { "README", 2, "README_2" },
        { "name.", 3, "name_3." },
        { "Info.plist", 4294967295u, "Info_4294967295.plist" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(backup::files::numbered_file_name(c.base, c.n), c.name);
    }
}

} // namespace
