// Unlocking generated encrypted backups: the session folder, the decrypted
// index, the class keys, and every failure of an unlock.
#include "backup/crypto/unlocked_backup_session.h"
#include "backup/crypto/unlocked_sessions.h"
#include "backup/format/manifest_index.h"
#include "backup/format/unlock_backup.h"
#include "command_call.h"
#include "crypto_fixtures.h"
#include "generated_backups.h"
#include "temp_home.h"

#include <gtest/gtest.h>
#include <regex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::core;
using namespace quarnel::shell::headless;
using namespace backup_crypto_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// Gives a test an owner-only scratch directory inside a temporary home. The home is declared
// before the path because the path is built from it; swapping the two members would read a home
// that isn't constructed yet.
class ScratchRoot {
public:
    ScratchRoot()
        : m_path(m_home.root() / "scratch")
    {
        // The mode is set separately because create_directory leaves it to the umask; replacing it
        // with owner_all makes it 0700 under any umask.
        fs::create_directory(m_path), fs::permissions(m_path, fs::perms::owner_all);
    }
    const fs::path& path() const { return m_path; }

private:
    qt::TempHome m_home;
    fs::path m_path;
};

// Counts the rows of Files. It answers -1 when the database doesn't open, the statement doesn't
// prepare or no row comes back, so a failure can't be mistaken for a real count, not even for an
// empty table's 0.
std::int64_t count_rows(const fs::path& db_path)
{
    auto db = core::open_sqlite_immutable(db_path);
    if (!db) return -1;
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db->get(), "SELECT count(*) FROM Files", -1, &raw, nullptr);
    // A failed prepare leaves the raw pointer null, so the check below covers it without the
    // return code. Being declared after the connection, the statement is also destroyed before it.
    SqliteStmt statement(raw);
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(statement.get(), 0);
}

} // namespace

TEST(CreateUnlockedSession, MakesAPrivateFolderWithTheDecryptedIndex)
{
    ScratchRoot scratch;
    const auto& backup = generated("pw");
    auto session = backup::format::create_unlocked_session(backup.path, "pw", scratch.path());
    ASSERT_TRUE(session) << session.error().text();
    auto folder = (*session)->scratch_folder();
    EXPECT_EQ(folder.parent_path(), scratch.path());
    std::smatch match;
    auto name = folder.filename().string();
    // The first number must be this process's id, checked below. The other two only have to be
    // digits, since their values differ between unlocks.
    ASSERT_TRUE(std::regex_match(name, match, std::regex("kqz_decrypted_pid_([0-9]+)_([0-9]+)_([0-9]+)")))
        << name;
    EXPECT_EQ(match[1].str(), std::to_string(::getpid()));
    struct stat info { };
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask keeps the setuid, setgid and sticky bits as well as the permissions, so the mode
    // must be exactly 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // The file holds the bare decimal id; a trailing newline would fail this comparison.
    EXPECT_EQ(qt::read_file(folder / ".pid"), std::to_string(::getpid()));
    EXPECT_EQ((*session)->manifest_path(), folder / "Manifest.db");
    // The length is spelled out because the sixteenth header byte is a NUL. Built from the literal
    // alone, the string would stop at 15 bytes and never match.
    EXPECT_EQ(qt::read_file(folder / "Manifest.db").substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(count_rows(folder / "Manifest.db"), static_cast<std::int64_t>(backup.index_row_count));
    // Nothing else in the folder: the index went in under a temporary name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

    // The class keys are the generator's own.
    std::map<std::uint32_t, std::string> expected, got;
    // JSON object keys are text, so each class number is parsed before it can be compared with the
    // session's numeric classes. Comparing whole maps ignores order and catches a missing class as
    // well as an extra one.
    for (const auto& [cls, hex] : backup.facts["encryption"]["classKeys"].items())
        expected[static_cast<std::uint32_t>(std::stoul(cls))] = hex.get<std::string>();
    for (const auto& [cls, key] : (*session)->class_keys())
        got[cls] = to_hex(key.span());
    EXPECT_EQ(got, expected);

    // A second unlock makes a folder of its own, with the next counter.
    auto again = backup::format::create_unlocked_session(backup.path, "pw", scratch.path());
    ASSERT_TRUE(again);
    EXPECT_NE((*again)->scratch_folder(), folder);
    // Both sessions are still held here, so both folders must exist side by side.
    EXPECT_EQ(session_folders(scratch.path()).size(), 2u);
    // Letting go of the pointer is what removes the folder; no close call comes first. The second
    // session keeps its own folder until its turn.
    session->reset();
    EXPECT_FALSE(fs::exists(folder));
    again->reset();
    EXPECT_TRUE(session_folders(scratch.path()).empty());
}

// Each generated variant must unlock with its own password and give an index with the expected
// number of rows. An empty password counts as a real one, and the last case uses letters outside
// ASCII.
TEST(CreateUnlockedSession, DerivationVariantsAndKeyForms)
{
    struct Case {
        const char* folder;
        const char* password;
    };
    const Case cases[] = {
        { "sha1-only", "pw" },
        { "sha256-only", "pw" },
        { "bare-key", "pw" },
        { "empty-password", "" },
        { "edge", "parola-ğüşiöç" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // Made inside the loop, so each variant starts with an empty scratch directory.
        ScratchRoot scratch;
        const auto& backup = generated(c.folder);
        auto session = backup::format::create_unlocked_session(backup.path, c.password, scratch.path());
        ASSERT_TRUE(session) << session.error().text();
        EXPECT_EQ(count_rows((*session)->manifest_path()), static_cast<std::int64_t>(backup.index_row_count));
    }
}

// Pins the full text and the code of each failure. A wrong password has a code of its own; the
// rows with nullopt expect an error that carries no code at all.
TEST(CreateUnlockedSession, Failures)
{
    struct Case {
        const char* folder;
        const char* password;
        std::string error;
        // The code the failure carries from where it arose; the unlock
        // command gives UNLOCK_FAILED to one that has none.
        std::optional<ErrorCode> code;
    };
    const auto unlock = ErrorCode::UnlockFailed;
    const Case cases[] = {
        { "pw", "bad", "KQZ::WRONG_BACKUP_PASSWORD::RFC 3394 integrity check failed",
            ErrorCode::WrongBackupPassword },
        { "edge", "pw", "KQZ::WRONG_BACKUP_PASSWORD::RFC 3394 integrity check failed",
            ErrorCode::WrongBackupPassword },
        { "empty-password", "pw", "KQZ::WRONG_BACKUP_PASSWORD::RFC 3394 integrity check failed",
            ErrorCode::WrongBackupPassword },
        { "plain", "pw", "Bu yedekleme şifreli değildir", unlock },
        { "says-plain", "pw", "Bu yedekleme şifreli değildir", unlock },
        { "no-plist", "pw", "Manifest.plist bulunamadı", std::nullopt },
        { "garbage-plist", "pw", "Manifest.plist okunamadı: not a property list", std::nullopt },
        { "array-plist", "pw", "Manifest.plist geçerli bir sözlük değil", std::nullopt },
        { "no-keybag", "pw", "Manifest.plist içinde BackupKeyBag verisi bulunamadı", unlock },
        { "keybag-is-text", "pw", "Manifest.plist içinde BackupKeyBag verisi bulunamadı", unlock },
        { "missing-key", "pw", "Manifest.plist içinde ManifestKey verisi bulunamadı", unlock },
        { "short-key", "pw", "ManifestKey boyutu geçersiz (en az 40 bayt olmalı)", unlock },
        { "unknown-class-key", "pw", "ManifestKey için uygun koruma sınıfı anahtarı (Class 99) bulunamadı",
            unlock },
        { "corrupt-key", "pw", "ManifestKey çözülemedi (RFC 3394): IntegrityCheckFailed", unlock },
        { "no-db", "pw", "Manifest.db dosyası bulunamadı", unlock },
        { "db-bad-length", "pw", "Geçersiz şifreli metin boyutu (16 baytın katı olmalıdır)", unlock },
        { "db-bad-padding", "pw", "AES-256-CBC şifre çözme hatası (dolgu geçersiz): UnpadError",
            std::nullopt },
        { "not-sqlite", "pw", "Çözülen Manifest.db geçerli bir SQLite veri tabanı başlığına sahip değil",
            unlock },
    };
    // Shared by all rows, which works because each iteration ends by checking that no session
    // folder remains.
    ScratchRoot scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto session
            = backup::format::create_unlocked_session(generated(c.folder).path, c.password, scratch.path());
        // A fatal check: if a row unlocks after all, the test ends here and the later rows don't
        // run. The checks below let the loop go on.
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().text(), c.error);
        EXPECT_EQ(session.error().code(), c.code);
        // The message must not repeat the password. Rows here need a non-empty password, because
        // searching for an empty string finds it at position 0 and this check would fail.
        EXPECT_EQ(session.error().text().find(c.password), std::string::npos);
        // A failed unlock leaves nothing behind.
        EXPECT_TRUE(session_folders(scratch.path()).empty());
    }
}

TEST(CreateUnlockedSession, ScratchFolderThatCannotBeMade)
{
    qt::TempHome home;
    // A regular file stands where the scratch directory should be, so making a folder below it
    // fails with ENOTDIR (20). Unlike a permission error, this also happens when the tests run as
    // root.
    auto not_a_folder = home.root() / "file";
    write_bytes(not_a_folder, bytes_of("x"));
    auto session = backup::format::create_unlocked_session(generated("pw").path, "pw", not_a_folder);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text(), "Geçici klasör oluşturulamadı: Not a directory (os error 20)");
    EXPECT_EQ(session.error().code(), ErrorCode::UnlockFailed);
}

// The one test that pays a current device's iteration counts. Its index is
// stored as some tools that re-encrypt backups store it: block-aligned,
// without padding; the backup unlocks and lists its files all the same.
TEST(CreateUnlockedSession, UnpaddedIndexWithTheIterationCountsOfACurrentDevice)
{
    // Declared first and so destroyed last, after the backup data, the application and the session
    // that use files below it.
    qt::TempHome home;
    auto made = qt::generate_preset("encrypted-unpadded-index", home.root() / "real");
    ASSERT_TRUE(made) << made.error();
    const auto& backup = made->backups.at(0);
    // These three checks guard the preset itself. If it were changed to cheaper counts or a padded
    // index, the test would still pass without covering what it is meant to.
    ASSERT_EQ(backup.facts["encryption"]["dpic"], 10000000);
    ASSERT_EQ(backup.facts["encryption"]["iter"], 10000);
    ASSERT_EQ(backup.facts["encryption"]["manifestDbState"], "unpadded");
    // One application serves all the commands below, because the session opened by the unlock is
    // looked up in it again by backup path.
    auto app = std::make_shared<HeadlessApplication>();
    auto unlocked = qt::call_command(app, "unlock_encrypted_backup",
        { { "backupPath", backup.path.string() }, { "password", backup.password },
            { "saveToKeychain", false } });
    ASSERT_EQ(unlocked, (nlohmann::json { { "ok", true } }));
    auto session = app->services().sessions().find(backup.path);
    ASSERT_TRUE(session);
    EXPECT_EQ(count_rows(session->manifest_path()), static_cast<std::int64_t>(backup.index_row_count));

    // The answer from offset 0 is compared with the complete expected list, so the preset's files
    // have to fit into one answer.
    auto page = qt::call_command(app, "list_backup_files",
        { { "backupPath", backup.path.string() }, { "query", "" }, { "offset", 0 } });
    ASSERT_TRUE(page.contains("ok")) << page;
    std::vector<std::string> listed, expected;
    for (const auto& entry : page["ok"]["files"])
        listed.push_back(entry["relativePath"]);
    // Only entries with flags 1 that are in the index are expected; a listing that includes others
    // the generator made fails the comparison.
    for (const auto& file : backup.files)
        if (file.flags == 1 && file.in_index) expected.push_back(file.relative_path);
    // Only the expected paths are sorted. The listing is compared as it came, so the command
    // itself must return paths in byte order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(qt::call_command(app, "close_decrypted_session", { { "backupPath", backup.path.string() } }),
        (nlohmann::json { { "ok", true } }));
}
