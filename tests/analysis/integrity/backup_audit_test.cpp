// The integrity audit over backups made by the generator (and changed by the
// test where a fault must be shown): counts, lists and issues, the
// provisional states, the index with a log, the refusals, and a trimmed copy
// of an encrypted backup.
#include "analysis/integrity/backup_audit.h"
#include "backup/crypto/aes.h"
#include "backup/files/backup_files.h"
#include "backupgen.h"
#include "generated_backups_suite.h"
#include "index_log.h"
#include "temp_home.h"
#include "tree_listing.h"

#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <sqlite3.h>

using namespace quarnel;
using namespace quarnel::analysis::integrity;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;
using nlohmann::json;

namespace {

// Forty characters, the length of a proper file ID. Its first two, "fe", name the store folder,
// and after_generation() puts a plain file at that place, so the lookup fails on the way down
// instead of finding nothing.
const std::string unreadable_id = "fe" + std::string(38, '0');

// The backup with one row for each outcome the audit can give a file. The row order matters: the
// expected issues below are listed in it. A changed row also changes the counts, the byte sums,
// the categories and the domain breakdown in the first test, and the totals in the test with the
// index log.
json mixed_backup()
{
    // The raw string is closed once in the middle to splice in unreadable_id, so the row and the
    // expected issue share one constant.
    return json::parse(R"({"folder": "mixed", "autoDirs": true, "files": [
        {"domain": "HomeDomain", "path": "Library/ok.txt", "content": "hello"},
        {"domain": "HomeDomain", "path": "Library/gone.txt", "size": 3, "store": false},
        {"domain": "MediaDomain", "path": "Media/DCIM/100APPLE/IMG_0001.JPG", "size": 10},
        {"domain": "AppDomain-com.example.app", "path": "Documents/linked", "storedSymlink": "/etc/hostname"},
        {"domain": "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "path": "Media/flat.jpg",
         "content": "flat!", "layout": "flat"},
        {"domain": "HomeDomain", "path": "Library/short-id", "fileID": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         "store": false},
        {"domain": "HomeDomain", "path": "Library/g-id", "fileID": "gaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         "store": false},
        {"domain": "HomeDomain", "path": "../escape", "content": "stored, yet never looked at"},
        {"domain": "HomeDomain", "path": "Library/null-meta", "content": "abc", "metadata": "null"},
        {"domain": "HomeDomain", "path": "Library/now-a-folder", "content": "x"},
        {"domain": "HomeDomain", "path": "Library/unreadable", "fileID": ")"
        + unreadable_id + R"(", "store": false},
        {"domain": "HomeDomain", "path": "Library/Dir", "flags": 2},
        {"domain": "HomeDomain", "path": "Library/Link", "flags": 4, "target": "/x"}
    ]})");
}

// The suite base takes this class as its template argument and shares one set of generated backups
// among the tests. Tests that need further damage copy a backup into their own TempHome first, so
// the shared folders stay as after_generation() left them.
class BackupAudit : public qt::GeneratedBackupsSuite<BackupAudit> {
public:
    static json tree()
    {
        // "many-missing" has 600 rows without stored files so that it passes the limit of 500
        // listed issues. "integer-encrypted" holds the number 1 where a boolean belongs, which
        // must not count as encrypted.
        json tree = json::parse(R"({"backups": [
            {"folder": "many-missing", "bulk": {"count": 600, "domain": "HomeDomain", "store": false}},
            {"folder": "plain", "preset": "plain"},
            {"folder": "flat", "preset": "flat"},
            {"folder": "empty", "autoDirs": false},
            {"folder": "nested/unfinished", "status": {"snapshotState": "uploading"}},
            {"folder": "no-status", "omit": ["Status.plist"]},
            {"folder": "integer-encrypted", "manifest": {"isEncrypted": 1}},
            {"folder": "encrypted", "encryption": true, "files": [
                {"domain": "HomeDomain", "path": "Library/a.txt", "content": "first"},
                {"domain": "HomeDomain", "path": "Library/b.txt", "size": 40},
                {"domain": "HomeDomain", "path": "Library/c.txt", "size": 8, "store": false}]},
            {"folder": "garbage-index", "manifestDb": {"raw": "not a database"}},
            {"folder": "no-files-table", "manifestDb": {"noFilesTable": true}},
            {"folder": "no-index", "omit": ["Manifest.db"]},
            {"folder": "garbage-manifest", "manifest": {"raw": "garbage"}}]})");
        // The mixed backup is added apart because its text is put together at run time.
        tree["backups"].push_back(mixed_backup());
        return tree;
    }
    // Runs on the generated folders before the tests look at them. It returns void because the
    // ASSERT below leaves the function with a plain return.
    static void after_generation()
    {
        // The faults the generator does not write: a stored file that grew,
        // one that became a folder, and a file standing where a store
        // folder should be.
        const auto& mixed = *s_backups->find("mixed");
        auto grown
            = mixed.path / mixed.find_file("MediaDomain", "Media/DCIM/100APPLE/IMG_0001.JPG")->stored_path;
        // The metadata still records 10 bytes while the file now has 12, so the audit must find it
        // readable and of the wrong size at once.
        qt::write_file(grown, qt::read_file(grown) + "++");
        auto folder = mixed.path / mixed.find_file("HomeDomain", "Library/now-a-folder")->stored_path;
        // The file has to go first: create_directory does not replace a regular file.
        fs::remove(folder);
        fs::create_directory(folder);
        // Were a generated ID to start with "fe", a real store folder would stand here and the
        // unreadable case could not be set up. The check stops at the cause instead of letting the
        // counts fail later.
        ASSERT_FALSE(fs::exists(mixed.path / "fe"));
        qt::write_file(mixed.path / "fe", "not a folder");
    }
    // Small batches and several threads on purpose: with at most 4 rows to a batch, the 11 file
    // rows of "mixed" need at least three batches. The exact lists expected below therefore also
    // show that splitting the work does not change the order of the result.
    static Result<BackupAuditReport> audit(const char* folder, std::optional<fs::path> job = std::nullopt)
    {
        return audit_backup_folder(backup(folder).path, job, { .threads = 3, .batch_rows = 4 });
    }
};

std::string id_of(const qt::GeneratedBackup& backup, const char* domain, const char* path)
{
    // A row that is not found gives a text no ID can equal, so the comparison fails with a
    // readable message instead of a null pointer being followed.
    const auto* file = backup.find_file(domain, path);
    return file ? file->file_id : std::string("(no such file)");
}

TEST_F(BackupAudit, CountsListsAndIssuesOfAMixedBackup)
{
    const auto& mixed = backup("mixed");
    // Taken before the audit and compared at the end of the test, to show that auditing leaves the
    // backup folder as it was.
    auto before = qt::tree_listing(mixed.path);
    auto report = audit("mixed");
    // The streamed error text is evaluated only when the assertion fails, so error() is not asked
    // of a good result.
    ASSERT_TRUE(report) << report.error().text();
    // Two forms of one report: this one keeps the order in which the keys were written, while the
    // reparsed one sorts its keys and is used to compare values.
    auto ordered = to_json(*report);
    auto got = json::parse(ordered.dump());

    // Rows: 11 files (directories and links are no files). Readable: ok.txt
    // (5), the grown photo (12), the flat WhatsApp file (5), null-meta (3).
    // Missing: gone.txt. Invalid: the link, two bad IDs, "../escape", the
    // folder. Unreadable: the ID whose store folder is a file.
    EXPECT_EQ(got["checkedFiles"], 11);
    // Readable, missing, unreadable and invalid share out the rows: 4 + 1 + 1 + 5 = 11. The size
    // mismatch is no fifth share, since the grown photo is counted as readable too.
    EXPECT_EQ(got["readableFiles"], 4);
    // 5 + 12 + 5 + 3 = 25. The photo adds the 12 bytes found on disk and not the 10 its metadata
    // records.
    EXPECT_EQ(got["totalBytes"], 25);
    EXPECT_EQ(got["missingFiles"], 1);
    EXPECT_EQ(got["unreadableFiles"], 1);
    // Just the photo. The row whose metadata is the text "null" offers no size to compare with, so
    // it is readable without a mismatch.
    EXPECT_EQ(got["sizeMismatchFiles"], 1);
    EXPECT_EQ(got["invalidFiles"], 5);
    EXPECT_EQ(got["snapshotState"], "finished");
    EXPECT_EQ(got["indexOk"], true);
    // Sorted by name, and the columns add up to the totals above: 1 + 1 + 8 + 1 = 11 checked and 0
    // + 12 + 8 + 5 = 25 bytes. A file that cannot be read still counts as checked, as the linked
    // file under "apps" shows.
    EXPECT_EQ(got["categories"], json::parse(R"([
        {"name": "apps", "checked": 1, "readable": 0, "bytes": 0},
        {"name": "photos", "checked": 1, "readable": 1, "bytes": 12},
        {"name": "system", "checked": 8, "readable": 2, "bytes": 8},
        {"name": "whatsapp", "checked": 1, "readable": 1, "bytes": 5}])"));
    // Equal counts keep the byte-wise order of their domains ("-" before "G").
    EXPECT_EQ(got["domainBreakdown"], json::parse(R"([
        {"domain": "HomeDomain", "fileCount": 8, "totalBytes": 8},
        {"domain": "AppDomain-com.example.app", "fileCount": 1, "totalBytes": 0},
        {"domain": "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "fileCount": 1, "totalBytes": 5},
        {"domain": "MediaDomain", "fileCount": 1, "totalBytes": 12}])"));
    // Builds one expected entry; the comparison is of whole objects, so an extra or absent field
    // in the report fails the test as well.
    auto issue = [&](std::string id, const char* domain, const char* path, const char* kind) {
        return json { { "fileId", id }, { "domain", domain }, { "relativePath", path }, { "kind", kind } };
    };
    // Eight entries: one missing, one mismatch, five invalid and one unreadable. They follow the
    // rows of mixed_backup() and are not grouped by kind or by the thread that found them. For the
    // two malformed IDs the report must repeat the ID just as the index has it.
    EXPECT_EQ(got["issues"],
        json::array({ issue(id_of(mixed, "HomeDomain", "Library/gone.txt"), "HomeDomain", "Library/gone.txt",
                          "missing"),
            issue(id_of(mixed, "MediaDomain", "Media/DCIM/100APPLE/IMG_0001.JPG"), "MediaDomain",
                "Media/DCIM/100APPLE/IMG_0001.JPG", "sizeMismatch"),
            issue(id_of(mixed, "AppDomain-com.example.app", "Documents/linked"), "AppDomain-com.example.app",
                "Documents/linked", "invalid"),
            issue(std::string(39, 'a'), "HomeDomain", "Library/short-id", "invalid"),
            issue("g" + std::string(39, 'a'), "HomeDomain", "Library/g-id", "invalid"),
            issue(id_of(mixed, "HomeDomain", "../escape"), "HomeDomain", "../escape", "invalid"),
            issue(id_of(mixed, "HomeDomain", "Library/now-a-folder"), "HomeDomain", "Library/now-a-folder",
                "invalid"),
            issue(unreadable_id, "HomeDomain", "Library/unreadable", "unreadable") }));
    EXPECT_EQ(got["issuesTruncated"], false);
    EXPECT_EQ(got["contentIntegrity"], "notVerifiedWithoutReferenceDigest");
    EXPECT_EQ(got["consistency"], "stableSnapshot");
    EXPECT_EQ(got["warnings"], json::array());
    EXPECT_EQ(got["isProvisional"], false);
    // The fraction may be absent or have 3, 6 or 9 digits, and the offset must be written
    // "+00:00", not "Z".
    EXPECT_TRUE(std::regex_match(got["checkedAt"].get<std::string>(),
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << got["checkedAt"];
    // The order of the keys is part of the expected output. It has to be read from the ordered
    // form, because the reparsed one would give the keys alphabetically whatever to_json() did.
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> { "checkedFiles", "readableFiles", "totalBytes", "missingFiles",
            "unreadableFiles", "sizeMismatchFiles", "invalidFiles", "snapshotState", "indexOk", "categories",
            "domainBreakdown", "issues", "issuesTruncated", "checkedAt", "contentIntegrity", "consistency",
            "warnings", "isProvisional" }));
    EXPECT_EQ(qt::tree_listing(mixed.path), before);
}

// The generator's own record of what it stored is the reference: every file
// row is readable with its recorded size when stored, missing when not.
TEST_F(BackupAudit, AgreesWithTheGeneratorsRecordInBothLayouts)
{
    for (const char* folder : { "plain", "flat" }) {
        SCOPED_TRACE(folder);
        std::uint64_t rows = 0, stored = 0, bytes = 0;
        for (const auto& file : backup(folder).files) {
            // Directories, links and files the generator left out of the index are skipped, for
            // the audit counts none of them as checked.
            if (file.flags != 1 || !file.in_index) continue;
            ++rows;
            if (file.stored) {
                ++stored;
                // The bytes come from the size recorded at generation, so the audit's sum is
                // checked against a figure it did not compute itself.
                bytes += file.stored_size;
            }
        }
        auto report = audit(folder);
        ASSERT_TRUE(report) << report.error().text();
        EXPECT_EQ(report->checked_files, rows);
        EXPECT_EQ(report->readable_files, stored);
        EXPECT_EQ(report->missing_files, rows - stored);
        EXPECT_EQ(report->total_bytes, bytes);
        EXPECT_EQ(report->size_mismatch_files, 0u);
        EXPECT_EQ(report->invalid_files + report->unreadable_files, 0u);
        // Guards the test itself: if a preset stored all its files, the comparison of missing
        // files would pass as 0 == 0 and show nothing.
        EXPECT_GT(report->missing_files, 0u);
    }
}

TEST_F(BackupAudit, ListsTheFirstFiveHundredIssues)
{
    // The limit applies to the list and not to the counters: all 600 rows are counted while the
    // list stops at 500 and says so in issues_truncated.
    auto report = audit("many-missing");
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->checked_files, 600u);
    EXPECT_EQ(report->missing_files, 600u);
    EXPECT_EQ(report->issues.size(), 500u);
    EXPECT_TRUE(report->issues_truncated);
    EXPECT_EQ(report->issues.back().kind, "missing");

    // A backup without file rows is a good result, not an error. Its lists must come out as empty
    // arrays, since a null would break a reader that walks them.
    auto empty = audit("empty");
    ASSERT_TRUE(empty) << empty.error().text();
    auto got = json::parse(to_json(*empty).dump());
    for (const char* counter : { "checkedFiles", "readableFiles", "totalBytes", "missingFiles",
             "unreadableFiles", "sizeMismatchFiles", "invalidFiles" })
        EXPECT_EQ(got[counter], 0) << counter;
    EXPECT_EQ(got["categories"], json::array());
    EXPECT_EQ(got["domainBreakdown"], json::array());
    EXPECT_EQ(got["issues"], json::array());
    EXPECT_EQ(got["issuesTruncated"], false);
}

TEST_F(BackupAudit, ReportsItsProgressAndStopsWhenAsked)
{
    // Every row told, of the total counted first; the last report tells all.
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
    // The audit runs with three threads, so the callback guards the vector against reports that
    // arrive from more than one of them.
    std::mutex seen_mutex;
    runtime::WorkProgress watched(
        [&](std::uint64_t done, std::optional<std::uint64_t> total) {
            std::lock_guard lock(seen_mutex);
            seen.emplace_back(done, total);
        },
        std::chrono::milliseconds(0));
    // 600 rows in batches of 16 make 37 full batches and a last one of 8, so the final count of
    // 600 also shows that the short batch is reported.
    auto report = audit_backup_folder(
        backup("many-missing").path, std::nullopt, { .threads = 3, .batch_rows = 16, .progress = &watched });
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->checked_files, 600u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().second, std::optional<std::uint64_t>(600));
    EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t { 600 }, std::optional<std::uint64_t>(600)));

    // Stopped at half: no more files are read, and the answer is no report.
    runtime::WorkProgress* stopping = nullptr;
    // The callback has to cancel the very object it is being passed to, which has no name to
    // capture a finished object by yet. It goes through a pointer that is set after construction
    // and before the audit starts, so it is never null when a report arrives.
    runtime::WorkProgress halted(
        [&](std::uint64_t done, std::optional<std::uint64_t>) {
            if (done >= 300) stopping->cancel();
        },
        std::chrono::milliseconds(0));
    stopping = &halted;
    auto stopped = audit_backup_folder(
        backup("many-missing").path, std::nullopt, { .threads = 3, .batch_rows = 16, .progress = &halted });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text(), "CANCELLED");
    // A range and not a number: the first cancel comes from a report of at least 300 rows, and how
    // far the other threads have come by then depends on timing. Staying under 600 shows that the
    // rest was skipped.
    EXPECT_GE(halted.done(), 300u);
    EXPECT_LT(halted.done(), 600u);

    // Stopped before it began: nothing read; an unwatched audit is unchanged.
    runtime::WorkProgress early;
    // The flag is set before the audit sees the object, so the audit must look at it before its
    // first row and not just between batches.
    early.cancel();
    auto never = audit_backup_folder(backup("plain").path, std::nullopt, { .progress = &early });
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error().text(), "CANCELLED");
    EXPECT_EQ(early.done(), 0u);
}

TEST_F(BackupAudit, TellsWhenItsResultsAreProvisional)
{
    constexpr const char* active = "A backup job is actively writing this path; audit results may change.";
    constexpr const char* unfinished = "Snapshot is not finished; readability results are provisional.";
    struct Case {
        const char* name;
        const char* folder;
        std::optional<fs::path> job;
        // JSON and not text, so that a backup without a Status.plist can expect null here.
        json snapshot_state;
        const char* consistency;
        const char* warning; // empty: none
    };
    // One row for each way the job folder and the snapshot state can meet. When both apply, as in
    // "JobWritesTheParent", the active job wins and its warning stands alone. The link case needs
    // the job path resolved before comparing; "ge" is a prefix of "gen" as text but another
    // folder; a job folder that is gone counts as elsewhere and is no error.
    const Case cases[] = {
        { "Finished", "mixed", std::nullopt, "finished", "stableSnapshot", "" },
        { "Uploading", "nested/unfinished", std::nullopt, "uploading", "provisionalUnfinishedSnapshot",
            unfinished },
        { "NoStatusFile", "no-status", std::nullopt, nullptr, "provisionalUnfinishedSnapshot", unfinished },
        { "JobWritesTheFolder", "mixed", backup("mixed").path, "finished", "provisionalActiveSnapshot",
            active },
        { "JobWritesTheParent", "nested/unfinished", backup("nested/unfinished").path.parent_path(),
            "uploading", "provisionalActiveSnapshot", active },
        { "JobThroughALinkAndSlash", "mixed", s_home->root() / "gen-link/", "finished",
            "provisionalActiveSnapshot", active },
        { "JobElsewhere", "mixed", backup("plain").path, "finished", "stableSnapshot", "" },
        { "JobFolderIsAPrefixOnly", "mixed", s_home->root() / "ge", "finished", "stableSnapshot", "" },
        { "JobFolderGone", "mixed", s_home->root() / "gone", "finished", "stableSnapshot", "" },
    };
    // The cases above hold these paths as mere names; the entries have to exist before the first
    // audit runs.
    fs::create_directory_symlink(s_home->root() / "gen", s_home->root() / "gen-link");
    // The folder must really exist, or this case would test the same thing as "JobFolderGone".
    fs::create_directory(s_home->root() / "ge");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto report = audit(c.folder, c.job);
        ASSERT_TRUE(report) << report.error().text();
        auto got = json::parse(to_json(*report).dump());
        EXPECT_EQ(got["snapshotState"], c.snapshot_state);
        EXPECT_EQ(got["consistency"], c.consistency);
        // An empty text in the table stands for an empty list of warnings, so the first character
        // decides which is expected.
        EXPECT_EQ(got["warnings"], *c.warning ? json::array({ c.warning }) : json::array());
        // Made a std::string so that the texts are compared and not their addresses.
        EXPECT_EQ(got["isProvisional"], std::string(c.consistency) != "stableSnapshot");
    }
    fs::remove(s_home->root() / "gen-link");
    fs::remove(s_home->root() / "ge");
}

TEST_F(BackupAudit, RefusesWhatItCannotInspect)
{
    qt::TempHome home;
    auto file = home.root() / "a-file";
    qt::write_file(file, "x");
    // A Manifest.plist that is a link, in a copy of a sound backup.
    auto linked = home.root() / "linked-manifest";
    // The mixed backup stores a link of its own. Without copy_symlinks the copy would follow it
    // and place the contents of its target in the store.
    fs::copy(backup("mixed").path, linked, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(linked / "Manifest.plist");
    // The link leads to a sound manifest, so reading through it would succeed. The refusal can
    // come only from its being a link.
    fs::create_symlink(backup("mixed").path / "Manifest.plist", linked / "Manifest.plist");
    auto folder_index = home.root() / "folder-index";
    fs::copy(backup("empty").path, folder_index, fs::copy_options::recursive);
    fs::remove(folder_index / "Manifest.db");
    // A folder under the index's name: it exists, so the answer must differ from the "missing"
    // that the backup without an index gets.
    fs::create_directory(folder_index / "Manifest.db");

    struct Case {
        const char* name;
        fs::path path;
        std::string error;
    };
    // Whole messages are compared, so a changed wording fails here. The message for the folder
    // index names the canonical path, which is why the expected text resolves the folder first.
    const Case cases[] = {
        { "NoSuchFolder", home.root() / "nothing",
            "Cannot open backup: No such file or directory (os error 2)" },
        { "AFile", file, "Backup path is not a directory" },
        { "Encrypted", backup("encrypted").path,
            "Encrypted backup cannot be inspected without decryption / Şifreli yedek çözümlenmeden "
            "denetlenemez" },
        { "ManifestGarbage", backup("garbage-manifest").path,
            "Cannot read Manifest.plist: not a property list" },
        { "ManifestLink", linked, "Cannot inspect Manifest.plist: invalid" },
        { "NoIndex", backup("no-index").path, "Cannot open Manifest.db: missing" },
        { "IndexIsAFolder", folder_index,
            "Cannot read backup index: SQLite veri tabanı salt-okunur (immutable) açılamadı "
                + (fs::canonical(folder_index) / "Manifest.db").string() + ": not a regular file" },
        { "IndexGarbage", backup("garbage-index").path, "file is not a database" },
        { "NoFilesTable", backup("no-files-table").path, "Cannot read file inventory: no such table: Files" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto report = audit_backup_folder(c.path, std::nullopt);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().text(), c.error);
    }
    // Only the boolean true says encrypted.
    auto integer = audit("integer-encrypted");
    EXPECT_TRUE(integer) << integer.error().text();
}

TEST_F(BackupAudit, RefusesAnIndexThatFailsTheQuickCheck)
{
    qt::TempHome home;
    auto copy = home.root() / "corrupt";
    fs::copy(backup("many-missing").path, copy, fs::copy_options::recursive);
    auto bytes = qt::read_file(copy / "Manifest.db");
    // An SQLite file keeps its page size as two bytes, high byte first, at offset 16: 0x10 0x00
    // gives 4096. The casts keep a byte of 0x80 or more from turning negative before the shift.
    std::size_t page = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    ASSERT_GE(bytes.size(), 4 * page);
    // The cell count of page 3's b-tree header, made impossible.
    bytes[2 * page + 3] = '\xff';
    bytes[2 * page + 4] = '\xff';
    qt::write_file(copy / "Manifest.db", bytes);
    auto report = audit_backup_folder(copy, std::nullopt);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().text(), "Backup index failed SQLite integrity inspection");
}

TEST_F(BackupAudit, ReadsTheRowsOfTheIndexLog)
{
    qt::TempHome home;
    auto copy = home.root() / "with-log";
    fs::copy(backup("mixed").path, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Leaves the new row in Manifest.db-wal, beside the index. An audit that read the main file
    // alone would count 11 rows and miss it.
    qt::add_row_in_log(copy, home.root() / "work");
    auto before = qt::tree_listing(copy);
    auto report = audit_backup_folder(copy, std::nullopt);
    ASSERT_TRUE(report) << report.error().text();
    // The 11 rows of "mixed" and the one in the log. That row has no stored file, so the missing
    // count goes from 1 to 2.
    EXPECT_EQ(report->checked_files, 12u);
    EXPECT_EQ(report->missing_files, 2u);
    EXPECT_EQ(report->issues.back().relative_path, "Library/only-in-log");
    // Opening a database with a log can write beside it or fold the log in; the same listing
    // before and after shows that neither happened in the backup.
    EXPECT_EQ(qt::tree_listing(copy), before);
    // The private copy of the index is gone.
    EXPECT_EQ(qt::tree_listing(home.tmp()), (std::map<std::string, std::string> {}));

    // A log that is a link is refused before anything is read.
    fs::remove(copy / "Manifest.db-wal");
    fs::create_symlink(home.root() / "work/Manifest.db-wal", copy / "Manifest.db-wal");
    auto linked = audit_backup_folder(copy, std::nullopt);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().text(), "Unsafe index companion Manifest.db-wal: invalid");
    // Removed so that the journal is the one companion left to object to.
    fs::remove(copy / "Manifest.db-wal");
    // The link dangles. A check that followed it would find no journal at all and carry on, so the
    // entry itself has to be looked at.
    fs::create_symlink("/nowhere", copy / "Manifest.db-journal");
    linked = audit_backup_folder(copy, std::nullopt);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().text(), "Unsafe index companion Manifest.db-journal: invalid");
}

// Takes two digits at a time: "0aff" gives 0x0a, 0xff. A single digit left at the end is dropped,
// and std::stoi throws on text that is no hex number.
std::vector<unsigned char> hex_bytes(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// What is left of an encrypted backup when a user keeps its decrypted index
// and a few store files and drops its property lists: stored files are
// ciphertext, padded past the size their metadata records.
TEST_F(BackupAudit, AuditsATrimmedEncryptedBackup)
{
    const auto& encrypted = backup("encrypted");
    qt::TempHome home;
    auto trimmed = home.root() / "trimmed";
    fs::create_directories(trimmed);
    // Its index, still encrypted, is no database.
    fs::copy_file(encrypted.path / "Manifest.db", trimmed / "Manifest.db");
    fs::copy_file(encrypted.path / "Status.plist", trimmed / "Status.plist");
    // There is no Manifest.plist here to say that the backup is encrypted, so the refusal comes
    // from SQLite instead of from the check for encryption.
    auto still_encrypted = audit_backup_folder(trimmed, std::nullopt);
    ASSERT_FALSE(still_encrypted);
    EXPECT_EQ(still_encrypted.error().text(), "file is not a database");

    auto key = hex_bytes(encrypted.facts["encryption"]["manifestDbKey"].get<std::string>());
    auto ciphertext = qt::read_file(encrypted.path / "Manifest.db");
    std::vector<unsigned char> iv(16, 0);
    // The span merely views the bytes of the ciphertext string, which has to live until the call
    // is done.
    auto plain = backup::crypto::aes256_cbc_decrypt(
        key, iv, std::span(reinterpret_cast<const unsigned char*>(ciphertext.data()), ciphertext.size()));
    ASSERT_TRUE(plain) << plain.error().text();
    // Replaces the encrypted index copied above; from here on the folder holds a readable index
    // over encrypted files.
    qt::write_file(trimmed / "Manifest.db", std::string(plain->begin(), plain->end()));
    const auto* kept = encrypted.find_file("HomeDomain", "Library/a.txt");
    // The store folder's name is taken from the place where the generator put the file, so the
    // copy keeps the nested layout the audit looks for.
    fs::create_directories(trimmed / kept->stored_path.parent_path().filename());
    fs::copy_file(kept->stored_path, trimmed / kept->stored_path.parent_path().filename() / kept->file_id);

    auto report = audit_backup_folder(trimmed, std::nullopt);
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->checked_files, 3u);
    EXPECT_EQ(report->readable_files, 1u);
    // Library/b.txt was stored in the full backup but not copied here, and Library/c.txt was never
    // stored.
    EXPECT_EQ(report->missing_files, 2u);
    EXPECT_EQ(report->total_bytes, 16u); // "first" padded to one block
    // The metadata records 5 bytes and the file has 16. Together with the two missing files this
    // makes the three issues expected next.
    EXPECT_EQ(report->size_mismatch_files, 1u);
    EXPECT_EQ(report->issues.size(), 3u);
}

} // namespace

// A domain and a path of megabytes are reported cut and marked, as the
// listing shows them: one hostile row never makes an answer of megabytes.
TEST(BackupAuditLongTexts, ReportsADomainAndAPathOfMegabytesCut)
{
    // A home and a backup of its own, as the index is rewritten below.
    qt::TempHome home;
    auto generated = qt::generate_backups(json::parse(R"({"backups": [{"folder": "long", "files": [
        {"domain": "HomeDomain", "path": "Library/gone.txt", "size": 3, "store": false},
        {"domain": "HomeDomain", "path": "Library/ok.txt", "content": "hello"}]}]})"),
        home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    const auto& backup = generated->backups.front();
    // 8 << 20 is 8,388,608 letters, so the domain and the path are each a little over 8 MiB.
    std::string domain = "AppDomain-" + std::string(8 << 20, 'd');
    std::string path = "Library/" + std::string(8 << 20, 'p');
    {
        // The block ends with the database closed, so the audit does not meet a connection that is
        // still open.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((backup.path / "Manifest.db").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* update = nullptr;
        // Changes the domain and path of the missing file but not its ID, so it stays missing and
        // becomes the single issue expected below.
        ASSERT_EQ(
            sqlite3_prepare_v2(db,
                "UPDATE Files SET domain = ?1, relativePath = ?2 WHERE relativePath = 'Library/gone.txt'", -1,
                &update, nullptr),
            SQLITE_OK);
        // SQLITE_STATIC makes SQLite use the strings where they are, without a copy. Both are
        // declared outside the block and outlive the statement.
        sqlite3_bind_text(update, 1, domain.data(), static_cast<int>(domain.size()), SQLITE_STATIC);
        sqlite3_bind_text(update, 2, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
        // An EXPECT, so that a failed step still reaches the calls that release the statement and
        // the database.
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
        sqlite3_finalize(update);
        sqlite3_close(db);
    }
    auto report = audit_backup_folder(backup.path, std::nullopt, { .threads = 2, .batch_rows = 4 });
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->missing_files, 1u);
    ASSERT_EQ(report->issues.size(), 1u);
    const auto& issue = report->issues.front();
    // The mark is counted in the limit: the text is exactly as long as allowed and its last three
    // bytes are the ellipsis in UTF-8.
    EXPECT_EQ(issue.domain.size(), backup::files::max_listed_text_bytes);
    EXPECT_TRUE(issue.domain.starts_with("AppDomain-ddd") && issue.domain.ends_with("\u2026"));
    EXPECT_EQ(issue.relative_path.size(), backup::files::max_listed_text_bytes);
    EXPECT_TRUE(issue.relative_path.starts_with("Library/ppp") && issue.relative_path.ends_with("\u2026"));
    // The domain stands in the breakdown as well as in the issue, so cutting it in one place alone
    // would still give an answer of more than 8 MiB.
    EXPECT_LT(to_json(*report).dump().size(), 64u << 10);
}
