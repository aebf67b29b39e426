// Opening the index and the databases inside plain backups.
#include "backup/format/backup_sqlite.h"
#include "backup_files_support.h"
#include "core/base64.h"
#include "generated_backups_suite.h"
#include "platform/paths.h"
#include "temp_home.h"
#include "test_registries.h"

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::backup_files_test;
using namespace quarnel::core;
namespace fs = std::filesystem;

namespace {

// Describes a database whose rows are split between its file and its log: rows 1 and 2 are in the
// file, row 3 is only in the write-ahead log. A reader that applies the log counts 3 rows, one
// that ignores it counts 2, and the tests tell the two apart by that.
nlohmann::json wal_database(nlohmann::json extra = nlohmann::json::object())
{
    nlohmann::json sqlite = { { "schema", { "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)" } },
        { "rows", { { "t", { { 1, "bir" }, { 2, "iki" } } } } },
        { "walRows", { { "t", { { 3, "üç" } } } } } };
    // The update is shallow: a top-level key in `extra` replaces the whole value of the same key
    // here and is not merged into it.
    sqlite.update(extra);
    return sqlite;
}

// Reads a whole file unformatted. A file that cannot be opened gives an empty string, as the
// iterator over a failed stream is at its end at once.
std::string file_bytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

// A database of 400 rows caught in the middle of a transaction that rewrites
// them all, as a device may leave it: most rewritten pages already in the
// file, their rollback journal beside it. Only rolling the journal back
// gives the committed rows; the file alone shows the rewritten ones.
std::pair<std::string, std::string> database_with_hot_journal()
{
    // The process id keeps test processes that run at the same time out of each other's folder.
    auto work = fs::temp_directory_path() / fmt::format("quarnel-hot-journal-{}", ::getpid());
    fs::create_directories(work);
    auto path = work / "journal.db";
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    SqliteDb db(raw);
    // The rollback journal needs journal_mode=DELETE, and the two-page cache forces the open
    // UPDATE to spill. Each row holds over 400 bytes of text, so the 400 rows come to more than
    // 160 kB. Pages that no longer fit in the cache are written to the file before any commit,
    // after their old contents went to the journal.
    sqlite3_exec(db.get(),
        "PRAGMA journal_mode=DELETE; CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
        "INSERT INTO t SELECT i, 'kayıt ' || hex(zeroblob(200)) FROM n;"
        "PRAGMA cache_size=2; BEGIN; UPDATE t SET v = 'yarım ' || hex(zeroblob(200));",
        nullptr, nullptr, nullptr);
    // Both files must be read while the transaction is still open. The ROLLBACK below restores the
    // old pages and deletes the journal, after which there would be no interrupted state left to
    // capture.
    std::pair<std::string, std::string> files { file_bytes(path), file_bytes(work / "journal.db-journal") };
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    // The connection is closed before its folder is removed.
    db.reset();
    fs::remove_all(work);
    return files;
}

nlohmann::json databases_backup_spec()
{
    // Built once per process and then reused, as tree() calls this function twice and both backups
    // can hold the same bytes.
    static const auto hot = database_with_hot_journal();
    // The entries differ in what lies beside a database: a log with rows, a shared-memory index
    // alone, companions that the index lists but the backup does not store, nothing at all, or a
    // hot journal. The rest are a file that is listed but not stored, and equal paths in several
    // domains, for the lookup by a fragment of the domain.
    nlohmann::json files = {
        { { "domain", "HomeDomain" }, { "path", "Library/Test/wal.db" }, { "sqlite", wal_database() } },
        { { "domain", "HomeDomain" }, { "path", "Library/Test/shm-only.db" },
            { "sqlite", wal_database({ { "companions", { "-shm" } } }) } },
        { { "domain", "HomeDomain" }, { "path", "Library/Test/unstored-companions.db" },
            { "sqlite",
                { { "schema", { "CREATE TABLE t (id INTEGER PRIMARY KEY)" } },
                    { "rows", { { "t", { { 1 }, { 2 } } } } }, { "journal", "wal" },
                    { "companions", { "-wal", "-shm" } } } },
            { "missingCompanions", { "-wal", "-shm" } } },
        { { "domain", "HomeDomain" }, { "path", "Library/Test/plain.db" },
            { "sqlite",
                { { "schema", { "CREATE TABLE t (id INTEGER PRIMARY KEY)" } },
                    { "rows", { { "t", { { 1 } } } } } } } },
        { { "domain", "HomeDomain" }, { "path", "Library/Test/journal.db" },
            { "contentBase64", core::base64_encode(hot.first) } },
        { { "domain", "HomeDomain" }, { "path", "Library/Test/journal.db-journal" },
            { "contentBase64", core::base64_encode(hot.second) } },
        { { "domain", "HomeDomain" }, { "path", "Library/Test/unstored.db" }, { "content", "x" },
            { "store", false } },
        { { "domain", "AppDomainGroup-group.net.whatsapp.WhatsApp.shared" }, { "path", "ChatStorage.sqlite" },
            { "content", "group" } },
        { { "domain", "AppDomain-net.whatsapp.WhatsApp" }, { "path", "ChatStorage.sqlite" },
            { "content", "app" } },
        // Two apps whose domains both match "com.example.pair": only the
        // longer one's database has a log, and it is not the shorter one's.
        { { "domain", "AppDomain-com.example.pair" }, { "path", "Library/pair.db" },
            { "sqlite",
                { { "schema", { "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)" } },
                    { "rows", { { "t", { { 1, "bir" } } } } } } } },
        { { "domain", "AppDomain-com.example.pair.business" }, { "path", "Library/pair.db" },
            { "sqlite", wal_database() } },
    };
    return { { "folder", "dbs" }, { "files", files } };
}

// Describes four backups: the databases in a plainly named folder, the same databases in an oddly
// named one, a backup without Manifest.db, and one whose Manifest.db is not a database. Tests that
// rewrite files work on a copy of their own, as these backups serve the whole suite.
class PlainBackupDatabases : public qt::GeneratedBackupsSuite<PlainBackupDatabases> {
public:
    static nlohmann::json tree()
    {
        nlohmann::json odd = databases_backup_spec();
        // In an SQLite URI '?' starts the parameters, '#' starts the fragment and "%41" reads as
        // 'A'. A path put into a URI unescaped would therefore name another file. The slash makes
        // this a folder within a folder.
        odd["folder"] = "we#ird?name%41/00008110-X";
        return { { "backups",
            { databases_backup_spec(), odd, { { "folder", "no-index" }, { "omit", { "Manifest.db" } } },
                { { "folder", "garbage-index" },
                    { "manifestDb", { { "raw", "this is no database" } } } } } } };
    }
};

// The folder opened as a command opens it, then the database in it: the
// opening's texts come first.
Result<backup::format::BackupSqliteHandle> open_in(
    const fs::path& folder, std::string_view fragment, std::string_view path)
{
    // `opened` ends with this function while the handle is returned, so the tests read through
    // handles that outlive the opening they came from.
    auto opened = QZ_TRY(backup::format::OpenedBackup::open(folder, qt::test_sessions()));
    return backup::format::open_backup_sqlite(opened, fragment, path);
}

// Takes the same route as open_in but stops at the file's path on disk. A database that has no row
// or no stored file is an empty optional here, where open_in reports an error.
Result<std::optional<fs::path>> find_in(
    const fs::path& folder, std::string_view fragment, std::string_view path)
{
    auto opened = QZ_TRY(backup::format::OpenedBackup::open(folder, qt::test_sessions()));
    return backup::format::find_backup_file_like_domain(opened, fragment, path);
}

// Returns -1 when the statement cannot be prepared or stepped, which no expected count equals.
// `table` goes into the SQL as it is, so a caller can add a condition: "t WHERE v LIKE 'yarım%'"
// counts just the rows of the interrupted transaction.
std::int64_t count_rows(sqlite3* db, const char* table)
{
    sqlite3_stmt* raw = nullptr;
    auto sql = fmt::format("SELECT count(*) FROM {}", table);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return -1;
    SqliteStmt statement(raw);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(statement.get(), 0);
}

// Sorted because a directory iterator gives its entries in no particular order.
std::vector<std::string> folder_names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Opens each database twice. The first handle shows whether a copy was made and what it holds, and
// the second, opened after the first has closed, shows that the copy was kept and is used again.
// After the loop the copies are removed while a handle is still reading one.
TEST_F(PlainBackupDatabases, OpensInPlaceOrAsAPrivateCopyWithTheLog)
{
    struct Case {
        const char* backup;
        const char* path;
        std::vector<std::string> copied; // empty: opened in place
        std::int64_t rows;
    };
    const Case cases[] = {
        { "dbs", "Library/Test/wal.db", { "wal.db", "wal.db-shm", "wal.db-wal" }, 3 },
        // A shared-memory index without its log holds nothing to apply.
        { "dbs", "Library/Test/shm-only.db", {}, 2 },
        // The journal, rolled back in the copy, is gone from it then.
        { "dbs", "Library/Test/journal.db", { "journal.db" }, 400 },
        { "dbs", "Library/Test/unstored-companions.db", {}, 2 },
        { "dbs", "Library/Test/plain.db", {}, 1 },
        { "we#ird?name%41/00008110-X", "Library/Test/wal.db", { "wal.db", "wal.db-shm", "wal.db-wal" }, 3 },
        { "we#ird?name%41/00008110-X", "Library/Test/plain.db", {}, 1 },
    };
    auto temp = platform::temp_dir();
    // Counts the copies that should exist so far, as they stay after their handles close. The
    // cases bring it to 1 with wal.db, 2 with journal.db and 3 with wal.db of the oddly named
    // backup; the cases opened in place leave it unchanged.
    std::size_t copies = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.backup, c.path));
        // Declared outside the block so that the path survives the first handle, which must be
        // closed before the second opening is tried.
        fs::path folder;
        {
            auto handle = open_in(backup(c.backup).path, "HomeDomain", c.path);
            ASSERT_TRUE(handle) << handle.error().text();
            EXPECT_EQ(count_rows(handle->db(), "t"), c.rows);
            // What the interrupted transaction wrote is never read.
            if (std::string_view(c.path).ends_with("journal.db")) {
                EXPECT_EQ(count_rows(handle->db(), "t WHERE v LIKE 'yarım%'"), 0);
            }
            EXPECT_EQ(handle->is_private_copy(), !c.copied.empty());
            if (c.copied.empty()) {
                // An opening in place must leave the number of scratch folders as it was.
                EXPECT_EQ(entries_named(temp, "quarnel-sqlite-").size(), copies);
                continue;
            }
            ++copies;
            folder = *handle->scratch_folder();
            EXPECT_EQ(folder.parent_path(), temp);
            EXPECT_TRUE(folder.filename().string().starts_with("quarnel-sqlite-"));
            struct stat info { };
            ASSERT_EQ(::stat(folder.c_str(), &info), 0);
            // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the
            // mode must be exactly 0700: the copy holds private data in a shared temporary folder,
            // and its owner alone may enter.
            EXPECT_EQ(info.st_mode & 07777, 0700u);
            // SQLite may add its shared-memory index beside a copy that had none.
            auto names = folder_names(folder);
            // Checks that the expected names are present, not that the two lists are equal.
            for (const auto& name : c.copied)
                EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        }
        // Kept for the next opening of the same database, which makes none.
        auto again = open_in(backup(c.backup).path, "HomeDomain", c.path);
        ASSERT_TRUE(again) << again.error().text();
        // The same folder, not merely an equal copy, shows that nothing was copied again.
        EXPECT_EQ(again->scratch_folder(), folder);
        EXPECT_EQ(count_rows(again->db(), "t"), c.rows);
    }
    EXPECT_EQ(entries_named(temp, "quarnel-sqlite-").size(), copies);

    // The end of the process takes them all, also one a handle still reads.
    auto held = open_in(backup("dbs").path, "HomeDomain", "Library/Test/wal.db");
    ASSERT_TRUE(held) << held.error().text();
    EXPECT_EQ(count_rows(held->db(), "t"), 3);
    // Deletes the folders although `held` is still open. On POSIX systems an unlinked file keeps
    // its contents until the last descriptor to it is closed, so the count below still finds 3
    // rows.
    backup::format::remove_database_copies();
    EXPECT_TRUE(entries_named(temp, "quarnel-sqlite-").empty());
    EXPECT_EQ(count_rows(held->db(), "t"), 3) << "a handle that still reads lost its open files";
    // From then on a copy goes with its handle.
    fs::path last;
    {
        auto late = open_in(backup("dbs").path, "HomeDomain", "Library/Test/wal.db");
        ASSERT_TRUE(late) << late.error().text();
        // Copied out while the handle lives, to look for the folder once it is gone.
        last = *late->scratch_folder();
    }
    EXPECT_FALSE(fs::exists(last));
}

// Rewrites the backup's stored log of `database` with one more row in `t`,
// committed into the log as the phone would (no checkpoint into the file).
void add_row_to_stored_log(const fs::path& database, const fs::path& wal, const fs::path& work, int id)
{
    // SQLite finds a log by its name, the database's name with "-wal" added. The stored files do
    // not have such a pair of names, so both are copied into `work` under matching ones and edited
    // there.
    fs::create_directories(work);
    auto db_path = work / "edit.db";
    fs::copy_file(database, db_path, fs::copy_options::overwrite_existing);
    fs::copy_file(wal, work / "edit.db-wal", fs::copy_options::overwrite_existing);
    sqlite3* raw = nullptr;
    // A failed ASSERT returns from this helper alone, and the calling test goes on.
    ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    SqliteDb db(raw);
    // By default the last connection to close moves the log into the database file and deletes the
    // log. Without this setting there would be no edit.db-wal left to copy back.
    ASSERT_EQ(sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    auto sql = fmt::format("INSERT INTO t VALUES ({}, 'yeni')", id);
    ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    db.reset();
    // Just the log goes back, after the connection has closed. The backup's database file stays
    // untouched, so the next opening has to notice a change in the log alone.
    fs::copy_file(work / "edit.db-wal", wal, fs::copy_options::overwrite_existing);
}

TEST_F(PlainBackupDatabases, ReusesTheCopyUntilItsSourcesChange)
{
    // A backup of its own, as its files are rewritten here.
    qt::TempHome home;
    const auto& dbs = backup("dbs");
    auto root = home.root() / "backup";
    fs::copy(dbs.path, root, fs::copy_options::recursive);
    // Maps a path of the index to the stored file in the copied backup: the stored path relative
    // to the original folder is appended to the new root. The path must be in the index, as the
    // result of find_file is used without a check.
    auto stored = [&](const char* path) {
        return root / dbs.find_file("HomeDomain", path)->stored_path.lexically_relative(dbs.path);
    };
    auto main = stored("Library/Test/wal.db");
    auto wal = stored("Library/Test/wal.db-wal");
    auto temp = platform::temp_dir();

    // Stays open across the change to the log, so that the test can see what becomes of a copy
    // that has been replaced but is still read.
    auto first = open_in(root, "HomeDomain", "Library/Test/wal.db");
    ASSERT_TRUE(first) << first.error().text();
    auto first_folder = *first->scratch_folder();
    {
        auto same = open_in(root, "HomeDomain", "Library/Test/wal.db");
        ASSERT_TRUE(same) << same.error().text();
        EXPECT_EQ(*same->scratch_folder(), first_folder);
    }
    // Two handles on the unchanged database share one folder.
    EXPECT_EQ(entries_named(temp, "quarnel-sqlite-").size(), 1u);

    // A new row in the log: a fresh copy that sees it; the old one stays
    // while its handle reads it, unchanged, and goes with that handle.
    add_row_to_stored_log(main, wal, home.root() / "work", 4);
    auto after_log = open_in(root, "HomeDomain", "Library/Test/wal.db");
    ASSERT_TRUE(after_log) << after_log.error().text();
    auto log_folder = *after_log->scratch_folder();
    EXPECT_NE(log_folder, first_folder);
    EXPECT_EQ(count_rows(after_log->db(), "t"), 4);
    // The older handle keeps its view of 3 rows while the new one sees 4.
    EXPECT_EQ(count_rows(first->db(), "t"), 3);
    first->close();
    EXPECT_FALSE(fs::exists(first_folder)) << "a replaced copy outlived its last handle";

    // The database file itself touched: another copy.
    fs::last_write_time(main, fs::last_write_time(main) + std::chrono::hours(1));
    auto after_main = open_in(root, "HomeDomain", "Library/Test/wal.db");
    ASSERT_TRUE(after_main) << after_main.error().text();
    // The contents are the same as before and just the modification time moved, by an hour, yet a
    // new copy is made. A change is thus recognised without comparing contents.
    EXPECT_NE(*after_main->scratch_folder(), log_folder);
    EXPECT_EQ(count_rows(after_main->db(), "t"), 4);
    after_log->close();
    after_main->close();
    // One folder is left of two: the copy replaced by the newer one went with its handle, and the
    // current one is kept for the next opening.
    EXPECT_EQ(entries_named(temp, "quarnel-sqlite-").size(), 1u);

    // A copy removed from outside is made again, not opened empty.
    fs::remove_all(entries_named(temp, "quarnel-sqlite-").at(0));
    // The remembered folder no longer exists, so it must not be reused. Opening a database there
    // could at best give an empty one, and the 4 rows show that the sources were copied again.
    auto remade = open_in(root, "HomeDomain", "Library/Test/wal.db");
    ASSERT_TRUE(remade) << remade.error().text();
    EXPECT_EQ(count_rows(remade->db(), "t"), 4);
}

TEST_F(PlainBackupDatabases, TakesTheLogOnlyFromTheDatabasesOwnDomain)
{
    // The fragment occurs in both domains, and the shorter domain wins, whose database has one row
    // and no log. Looking up the log by fragment and path on its own would find the one of the
    // longer domain and lead to a private copy.
    auto handle = open_in(backup("dbs").path, "com.example.pair", "Library/pair.db");
    ASSERT_TRUE(handle) << handle.error().text();
    EXPECT_FALSE(handle->is_private_copy()) << "another domain's log was taken as this database's";
    EXPECT_EQ(count_rows(handle->db(), "t"), 1);

    // This fragment fits the longer domain alone, so its log is applied: two rows from the file
    // and one from the log.
    auto business = open_in(backup("dbs").path, "com.example.pair.business", "Library/pair.db");
    ASSERT_TRUE(business) << business.error().text();
    EXPECT_TRUE(business->is_private_copy());
    EXPECT_EQ(count_rows(business->db(), "t"), 3);
}

// Readers that meet on one shared copy, its first one among them, all read it.
TEST_F(PlainBackupDatabases, ReadersShareACopyAtOnce)
{
    // The threads count failures here and the main thread checks the sum once they have all
    // joined, so no assertion runs in a reader.
    std::atomic<int> failures { 0 };
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 8; ++reader)
        readers.emplace_back([&] {
            // Each handle closes at the end of its round, so the 80 openings mix with closings of
            // the same copy. A failed count is -1 and is counted as a failure too.
            for (int opening = 0; opening < 10; ++opening) {
                auto handle = open_in(backup("dbs").path, "HomeDomain", "Library/Test/wal.db");
                if (!handle || count_rows(handle->db(), "t") != 3) failures.fetch_add(1);
            }
        });
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(PlainBackupDatabases, HandleMovesAndClosesOnce)
{
    // "Home" is enough to find "HomeDomain", as the fragment may be any part of the domain.
    auto opened = open_in(backup("dbs").path, "Home", "Library/Test/wal.db");
    ASSERT_TRUE(opened) << opened.error().text();
    auto folder = *opened->scratch_folder();
    backup::format::BackupSqliteHandle moved = std::move(*opened);
    // A handle that was moved from has no database and no copy, so closing it below must not
    // release the copy a second time.
    EXPECT_EQ(opened->db(), nullptr);
    EXPECT_FALSE(opened->is_private_copy());
    EXPECT_EQ(moved.scratch_folder(), folder);
    EXPECT_EQ(count_rows(moved.db(), "t"), 3);
    // Takes the handle by move, which ends the reading, but the folder stays for later openings.
    backup::format::close_backup_sqlite(std::move(moved));
    opened->close();
    EXPECT_TRUE(fs::exists(folder)) << "kept for the next opening";
}

TEST_F(PlainBackupDatabases, FailuresNameTheirCause)
{
    const auto& dbs = backup("dbs");
    // The error for a payload that is not stored names the file id, not the path, so the expected
    // text needs the id the generator gave it.
    auto unstored = dbs.find_file("HomeDomain", "Library/Test/unstored.db")->file_id;
    struct Case {
        const char* name;
        fs::path backup;
        const char* fragment;
        const char* path;
        std::string error;
    };
    // The cases follow the steps of an opening. The last two fail at the index itself, NotStored
    // has a row but no file, and WrongDomain asks for a path that exists, but in HomeDomain.
    const Case cases[] = {
        { "NoRow", dbs.path, "HomeDomain", "Library/Nope.db", "SQLite dosyası bulunamadı: Library/Nope.db" },
        { "WrongDomain", dbs.path, "MediaDomain", "Library/Test/plain.db",
            "SQLite dosyası bulunamadı: Library/Test/plain.db" },
        { "NotStored", dbs.path, "HomeDomain", "Library/Test/unstored.db",
            "SQLite payload bulunamadı: " + unstored },
        { "NoIndex", backup("no-index").path, "HomeDomain", "x.db",
            "Manifest.db not found in backup directory" },
        { "GarbageIndex", backup("garbage-index").path, "HomeDomain", "x.db",
            "Manifest query error: file is not a database" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = open_in(c.backup, c.fragment, c.path);
        ASSERT_FALSE(handle);
        EXPECT_EQ(handle.error().text(), c.error);
    }
    // An opening that fails must leave no scratch folder behind.
    EXPECT_TRUE(entries_named(platform::temp_dir(), "quarnel-sqlite-").empty());
}

// The domain is matched by a fragment without regard to case, the path exactly.
// "net.whatsapp.WhatsApp" occurs in the app's domain of 31 characters and in the group's of 49, so
// the app's file is found; "group.net" occurs in the group's alone.
TEST_F(PlainBackupDatabases, FindsTheShortestMatchingDomain)
{
    const auto& dbs = backup("dbs");
    auto app = dbs.find_file("AppDomain-net.whatsapp.WhatsApp", "ChatStorage.sqlite");
    auto index = backup::format::OpenedBackup::open(dbs.path, quarnel::testing::test_sessions());
    ASSERT_TRUE(index) << index.error().text();
    struct Case {
        const char* fragment;
        const char* path;
        std::optional<std::string> file_id;
    };
    const Case cases[] = {
        { "net.whatsapp.WhatsApp", "ChatStorage.sqlite", app->file_id },
        { "NET.WHATSAPP.whatsapp", "ChatStorage.sqlite", app->file_id },
        { "group.net", "ChatStorage.sqlite",
            dbs.find_file("AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite")
                ->file_id },
        { "net.whatsapp.WhatsApp", "chatstorage.sqlite", std::nullopt }, // the path is exact
        { "Media", "Library/Test/plain.db", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.fragment, c.path));
        auto found = backup::format::find_file_id_like(index->index(), c.fragment, c.path);
        // No match is a successful result with an empty optional; an error would mean that the
        // query itself failed.
        ASSERT_TRUE(found) << found.error().text();
        EXPECT_EQ(*found, c.file_id);
    }
}

TEST_F(PlainBackupDatabases, FindsTheFileOfADatabase)
{
    const auto& dbs = backup("dbs");
    struct Case {
        fs::path backup;
        const char* fragment;
        const char* path;
        std::optional<fs::path> file;
        std::string error;
    };
    // Expected paths are canonical, with links resolved, because they are compared as whole paths.
    // A missing row and a file that is not stored both give an empty optional without an error.
    const Case cases[] = {
        { dbs.path, "whatsapp", "ChatStorage.sqlite",
            fs::canonical(
                dbs.find_file("AppDomain-net.whatsapp.WhatsApp", "ChatStorage.sqlite")->stored_path),
            "" },
        { dbs.path, "HomeDomain", "Library/Nope.db", std::nullopt, "" },
        { dbs.path, "HomeDomain", "Library/Test/unstored.db", std::nullopt, "" },
        { backup("no-index").path, "HomeDomain", "x.db", std::nullopt,
            "Manifest.db not found in backup directory" },
        { backup("garbage-index").path, "HomeDomain", "x.db", std::nullopt,
            "Query prepare error: file is not a database" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto found = find_in(c.backup, c.fragment, c.path);
        // A case with an error text expects a failure, and its `file` is then not looked at.
        if (!c.error.empty()) {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(found) << found.error().text();
        EXPECT_EQ(*found, c.file);
    }
}

// Trailing slashes and "." components are skipped, so "a/./" gives "a". A path that ends in ".."
// has no name: "a/.." is not resolved and does not fall back to "a". In "../x" the ".." comes
// earlier and does no harm.
TEST(BackupSqlitePaths, LastComponentOfAnIndexPath)
{
    struct Case {
        const char* path;
        std::optional<std::string_view> name;
    };
    const Case cases[] = {
        { "Library/SMS/sms.db", "sms.db" },
        { "sms.db", "sms.db" },
        { "a/b/", "b" },
        { "a/./", "a" },
        { "", std::nullopt },
        { "/", std::nullopt },
        { "a/..", std::nullopt },
        { "..", std::nullopt },
        { "../x", "x" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(backup::format::last_path_component(c.path), c.name);
    }
}

} // namespace
