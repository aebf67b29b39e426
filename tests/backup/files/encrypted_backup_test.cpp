// An encrypted backup from unlock to close, in one process: its listing,
// exports and databases read like a plain backup's, and decrypted data never
// lies outside the scratch area.
#include "backup/crypto/unlocked_sessions.h"
#include "backup/files/backup_files.h"
#include "backup/format/backup_sqlite.h"
#include "backup_files_support.h"
#include "generated_backups_suite.h"
#include "runtime/scratch_area.h"
#include "temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <set>
#include <sqlite3.h>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::backup_files_test;
using namespace quarnel::core;
using namespace quarnel::runtime;
namespace fs = std::filesystem;

namespace {

// Takes one generated encrypted backup through the command layer: refused while locked, then
// listed, exported and opened as a database once unlocked, and refused again after the session is
// closed. Each test makes its own CommandRunner and unlocks through it where it needs plaintext,
// and sessions are looked up in that runner's services. The backup and the home folder are shared
// statics of the suite. Exported and decrypted files are judged by their hashes against the
// generated description.
constexpr const char* unlock_notice = "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın.";

class EncryptedBackupFiles : public qt::GeneratedBackupsSuite<EncryptedBackupFiles> {
public:
    // Describes one backup folder, whose name enc() looks up. Only wal.db is listed here; the
    // notes and photos that the tests look up have to come from the "encrypted" preset.
    static nlohmann::json tree()
    {
        // Rows 1 and 2 go into the database and row 3 only into its write-ahead log, so a reader
        // that ignores the log counts two rows instead of three.
        nlohmann::json wal_db = { { "schema", { "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)" } },
            { "rows", { { "t", { { 1, "bir" }, { 2, "iki" } } } } },
            { "walRows", { { "t", { { 3, "üç" } } } } } };
        nlohmann::json desc = {
            { "folder", "enc" }, { "preset", "encrypted" },
            { "files",
                { { { "domain", "HomeDomain" }, { "path", "Library/Test/wal.db" }, { "sqlite", wal_db } } } }
        };
        return desc;
    }

protected:
    // The lookup result is dereferenced unchecked, so the name must match "folder" in tree().
    static const qt::GeneratedBackup& enc() { return *s_backups->find("enc"); }
    static fs::path exports() { return s_home->root() / "exports"; }

    // Has to run before anything that needs plaintext from this runner. A failed ASSERT leaves
    // only this helper, and the calling test runs on.
    static void unlock(CommandRunner& runner)
    {
        auto answer = qt::call(runner.handle(), "unlock_encrypted_backup",
            { { "backupPath", enc().path.string() }, { "password", enc().password },
                { "saveToKeychain", false } });
        ASSERT_TRUE(answer.ok) << answer.value();
        ASSERT_EQ(answer.value(), true);
    }

    // Files outside the scratch area and the export folder whose bytes are the
    // plaintext of a file of the backup.
    static std::vector<fs::path> plaintext_outside_scratch()
    {
        std::set<std::string> plaintexts;
        // Empty files are left out because they all share one hash, and files stored unencrypted
        // because their plaintext rightly lies in the backup folder itself.
        for (const auto& file : enc().files)
            if (file.expect == qt::FileExpectation::Plaintext && file.size > 0
                && file.sha256 != file.stored_sha256)
                plaintexts.insert(file.sha256);
        auto scratch = QZ_MUST(scratch_root());
        std::vector<fs::path> found;
        for (auto it = fs::recursive_directory_iterator(s_home->root());
             it != fs::recursive_directory_iterator(); ++it) {
            // The scratch area and the export folder may hold plaintext, so they are not entered.
            // The match is by path text, so both must be spelled as the walk from the home root
            // spells them.
            if (it->is_directory() && (it->path() == scratch || it->path() == exports())) {
                // Affects only the next increment, so it must be set before the loop moves on.
                it.disable_recursion_pending();
                continue;
            }
            // is_regular_file follows links, hence the separate link test.
            if (!it->is_regular_file() || it->is_symlink()) continue;
            if (plaintexts.contains(qt::file_sha256_hex(it->path()).value_or("")))
                found.push_back(it->path());
        }
        return found;
    }
};

// Returns -1 if the query cannot be prepared or gives no row, a value no real count can have. The
// statement gets its owner only after a successful prepare; on failure SQLite leaves the pointer
// null, with nothing to release.
std::int64_t count_rows(sqlite3* db)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &raw, nullptr) != SQLITE_OK) return -1;
    SqliteStmt statement(raw);
    return sqlite3_step(statement.get()) == SQLITE_ROW ? sqlite3_column_int64(statement.get(), 0) : -1;
}

// The error_code overloads keep this from throwing. A folder that exists but cannot be read counts
// as not empty, since is_empty returns false on an error.
bool folder_is_empty_or_missing(const fs::path& folder)
{
    std::error_code error;
    return !fs::exists(folder, error) || fs::is_empty(folder, error);
}

TEST_F(EncryptedBackupFiles, LockedBackupAsksForThePassword)
{
    CommandRunner runner;
    auto path = enc().path.string();
    struct Case {
        const char* command;
        nlohmann::json payload;
        std::string error;
    };
    // The made-up file id and the empty id list do not matter: the expected text is the index
    // error, so the refusal comes before either is looked at. The bulk command puts its own prefix
    // before the same notice.
    const Case cases[] = {
        { "list_backup_files", { { "backupPath", path }, { "query", "" }, { "offset", 0 } },
            fmt::format("Yedek indeksi okunamadı / Could not read backup index: {}", unlock_notice) },
        { "export_backup_file", { { "backupPath", path }, { "fileId", std::string(40, 'a') } },
            fmt::format("Yedek indeksi okunamadı / Could not read backup index: {}", unlock_notice) },
        { "bulk_export_backup_files",
            { { "backupPath", path }, { "fileIds", nlohmann::json::array() },
                { "outputDir", exports().string() } },
            fmt::format("Failed to read backup index (Manifest.db): {}", unlock_notice) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto answer = qt::call(runner.handle(), c.command, c.payload);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value(), c.error);
    }
    // Readers reach its databases only through an opening, which refuses.
    auto opened = backup::format::OpenedBackup::open(enc().path, runner.app().services().sessions());
    ASSERT_FALSE(opened);
    // Opening directly gives the bare notice; the prefixes above are added by the commands.
    EXPECT_EQ(opened.error().text(), unlock_notice);
}

// The order of the steps matters. The first listing must come before any export, while no
// decrypted copy exists; the second needs the copies that the exports left; closing comes last
// because it removes the session's folders.
TEST_F(EncryptedBackupFiles, UnlockedBackupListsExportsAndOpensLikeAPlainOne)
{
    const auto& backup = enc();
    const auto* notes = backup.find_file("HomeDomain", "Documents/notes.txt");
    const auto* photo = backup.find_file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.HEIC");
    const auto* turkish = backup.find_file("AppDomain-com.example.files", "Documents/Çalışma Şubat ğüöı.txt");
    ASSERT_TRUE(notes && photo && turkish);
    // This path is the save dialog's answer, as export_backup_file gets no destination in its
    // payload.
    CommandRunner runner({ (exports() / "single" / "notes.txt").string() });
    unlock(runner);
    auto session = runner.app().services().sessions().find(backup.path);
    ASSERT_TRUE(session);
    auto session_folder = session->scratch_folder();
    auto payloads = session->payloads_folder();
    // Only the two folder paths are needed later. Letting go here means the test holds no session
    // of its own when the close is checked.
    session.reset();

    // The listing: every page, with the plaintext sizes, and nothing decrypted for it.
    auto want = listed_files(backup, "");
    nlohmann::json listed = nlohmann::json::array();
    // A page holds up to 200 entries and a shorter one ends the loop. 450 files would come as 200,
    // 200 and 50; exactly 200 would need a second, empty page to stop.
    for (std::uint32_t offset = 0;; offset += 200) {
        auto page = qt::call(runner.handle(), "list_backup_files",
            { { "backupPath", backup.path.string() }, { "query", "" }, { "offset", offset } });
        ASSERT_TRUE(page.ok) << page.value();
        auto files = page.value()["files"];
        for (const auto& entry : files)
            listed.push_back(entry);
        if (files.size() < 200) break;
    }
    // Must stop the test on a mismatch, because the loop below uses one index for both lists. It
    // also makes the order of the listing part of the check.
    ASSERT_EQ(listed.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i]->relative_path);
        EXPECT_EQ(listed[i]["fileId"], want[i]->file_id);
        EXPECT_EQ(listed[i]["relativePath"], want[i]->relative_path);
        // A file not expected to yield plaintext is still listed, with a null size.
        if (want[i]->expect == qt::FileExpectation::Plaintext)
            EXPECT_EQ(listed[i]["sizeBytes"], want[i]->size);
        else
            EXPECT_EQ(listed[i]["sizeBytes"], nullptr);
    }
    EXPECT_TRUE(folder_is_empty_or_missing(payloads)) << "listing decrypted files only to measure them";

    // One file through the save dialog, three into a folder: the plaintext.
    fs::create_directories(exports() / "single");
    auto single = qt::call(runner.handle(), "export_backup_file",
        { { "backupPath", backup.path.string() }, { "fileId", notes->file_id } });
    ASSERT_TRUE(single.ok) << single.value();
    EXPECT_EQ(qt::file_sha256_hex(single.value().get<std::string>()).value_or(""), notes->sha256);
    // The test creates no "bulk" folder, so the command has to.
    auto bulk = qt::call(runner.handle(), "bulk_export_backup_files",
        { { "backupPath", backup.path.string() },
            { "fileIds", { notes->file_id, photo->file_id, turkish->file_id } },
            { "outputDir", (exports() / "bulk").string() } });
    ASSERT_TRUE(bulk.ok) << bulk.value();
    EXPECT_EQ(bulk.value()["exportedCount"], 3);
    EXPECT_EQ(bulk.value()["failedCount"], 0);
    // Exports land flat under their file names: Media/DCIM/100APPLE/IMG_0001.HEIC becomes
    // bulk/IMG_0001.HEIC.
    for (const auto& [name, file] : { std::pair { "notes.txt", notes }, std::pair { "IMG_0001.HEIC", photo },
             std::pair { "Çalışma Şubat ğüöı.txt", turkish } }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(qt::file_sha256_hex(exports() / "bulk" / name).value_or(""), file->sha256);
    }

    // Decrypted copies already made are measured where they lie.
    auto again = qt::call(runner.handle(), "list_backup_files",
        { { "backupPath", backup.path.string() }, { "query", "IMG_0001.HEIC" }, { "offset", 0 } });
    ASSERT_TRUE(again.ok) << again.value();
    auto found = again.value()["files"];
    ASSERT_FALSE(found.empty());
    // The query may match several files, so each hit is looked up by its own domain and path.
    for (const auto& entry : found)
        EXPECT_EQ(entry["sizeBytes"],
            backup.find_file(entry["domain"].get<std::string>(), entry["relativePath"].get<std::string>())
                ->size);

    // A database whose newest rows live only in its log, read through a copy
    // inside the session's folder, made once for every opening.
    auto scratch = QZ_MUST(scratch_root());
    fs::path copy_folder;
    // The first pass remembers the copy's folder and the second must get the same one. The opening
    // and its handle end with each pass, so the copy has to outlive them.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        auto opened = QZ_MUST(
            quarnel::backup::format::OpenedBackup::open(backup.path, runner.app().services().sessions()));
        auto handle = backup::format::open_backup_sqlite(opened, "HomeDomain", "Library/Test/wal.db");
        ASSERT_TRUE(handle) << handle.error().text();
        // Two rows from the database and one from its log.
        EXPECT_EQ(count_rows(handle->db()), 3);
        // An ASSERT, because the scratch folder is dereferenced next.
        ASSERT_TRUE(handle->is_private_copy());
        if (opening == 0) copy_folder = *handle->scratch_folder();
        EXPECT_EQ(*handle->scratch_folder(), copy_folder);
        EXPECT_EQ(copy_folder.parent_path(), session_folder / "databases");
        EXPECT_TRUE(copy_folder.filename().string().starts_with("quarnel-sqlite-"));
        // Checked while the handle is open, when the private copy is in use.
        EXPECT_EQ(plaintext_outside_scratch(), std::vector<fs::path> {});

        // "Home" is enough to find HomeDomain. The answer can be an error or simply no file, hence
        // the two ASSERTs before its value is used.
        auto file = backup::format::find_backup_file_like_domain(opened, "Home", "Library/Test/wal.db");
        ASSERT_TRUE(file) << file.error().text();
        ASSERT_TRUE(*file);
        // The decrypted file lies in the payloads folder, apart from the copy under "databases"
        // that SQLite opens.
        EXPECT_EQ(file->value().parent_path(), payloads);
    }
    EXPECT_TRUE(fs::exists(copy_folder)) << "kept while the session lasts";

    auto closed
        = qt::call(runner.handle(), "close_decrypted_session", { { "backupPath", backup.path.string() } });
    EXPECT_EQ(closed.value(), true);
    // Closing removes the whole session folder, and with it the database copy that had outlived
    // its handles.
    EXPECT_FALSE(fs::exists(session_folder));
    EXPECT_FALSE(fs::exists(copy_folder));
    EXPECT_TRUE(entries_named(scratch, "kqz_decrypted_pid_").empty());
    EXPECT_EQ(plaintext_outside_scratch(), std::vector<fs::path> {});
    // The listing that worked before now gives the notice again, so the key is gone along with the
    // files.
    auto locked = qt::call(runner.handle(), "list_backup_files",
        { { "backupPath", backup.path.string() }, { "query", "" }, { "offset", 0 } });
    EXPECT_EQ(locked.value(),
        fmt::format("Yedek indeksi okunamadı / Could not read backup index: {}", unlock_notice));
}

TEST_F(EncryptedBackupFiles, DecryptedSourceMustLieInTheSessionFolder)
{
    CommandRunner runner;
    unlock(runner);
    const auto* notes = enc().find_file("HomeDomain", "Documents/notes.txt");
    // Asking for the path leaves a decrypted copy in the session's payloads folder, which the
    // second half of the test then replaces.
    auto source = backup::files::backup_file_source_path(
        QZ_MUST(backup::format::OpenedBackup::open(enc().path, runner.app().services().sessions())),
        notes->file_id);
    ASSERT_TRUE(source) << source.error().text();
    auto payloads = runner.app().services().sessions().find(enc().path)->payloads_folder();
    // The returned path has its links resolved, so the folder must be made canonical before the
    // two are compared.
    EXPECT_EQ(source->parent_path(), fs::canonical(payloads));
    EXPECT_EQ(qt::file_sha256_hex(*source).value_or(""), notes->sha256);

    // A decrypted copy replaced by a link that leads out of the session folder.
    auto outside = s_home->root() / "outside.txt";
    qt::write_file(outside, "not from the backup");
    // The name must be free first, as create_symlink fails on an existing entry.
    fs::remove(*source);
    fs::create_symlink(outside, *source);
    // The session is still unlocked and the file id is valid, so the refusal can come only from
    // where the link leads.
    auto refused = backup::files::backup_file_source_path(
        QZ_MUST(backup::format::OpenedBackup::open(enc().path, runner.app().services().sessions())),
        notes->file_id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Geçersiz kaynak / Invalid source");
}

} // namespace
