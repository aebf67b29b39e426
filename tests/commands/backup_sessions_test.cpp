// The unlock commands through the real dispatcher, in process and through
// the headless driver, with no Secret Service on the bus.
#include "app/app_services.h"
#include "backup/crypto/unlocked_sessions.h"
#include "command_call.h"
#include "generated_backups.h"
#include "runtime/scratch_area.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::runtime;
using namespace quarnel::shell::headless;
using namespace backup_crypto_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using qt::call_command;

// Gives back the whole reply, so a test can compare it with ok_true or with the exact error.
json unlock(const std::shared_ptr<HeadlessApplication>& app, const fs::path& backup,
    const std::string& password, bool save)
{
    return call_command(app, "unlock_encrypted_backup",
        { { "backupPath", backup.string() }, { "password", password }, { "saveToKeychain", save } });
}

// Serves the commands whose only argument is the backup's path.
json on_path(const std::shared_ptr<HeadlessApplication>& app, const std::string& name, const fs::path& backup)
{
    return call_command(app, name, { { "backupPath", backup.string() } });
}

// A home without a Secret Service: the bus address names nothing.
void without_secret_service(qt::TempHome& home)
{
    // The socket path is never created, so connecting fails at once and the tests do not touch the
    // keyring of the user who runs them.
    home.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string());
}

// Looks for the needle as raw bytes in the regular files below the root. An encoded or encrypted
// copy would not be found, and a very short needle could match by chance in a binary file.
bool tree_holds(const fs::path& root, const std::string& needle)
{
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        if (qt::read_file(entry.path()).find(needle) != std::string::npos) return true;
    }
    return false;
}

// Both are successful replies: ok_false means that the command ran and its answer is "no", while a
// failure carries "err" instead.
const json ok_true = { { "ok", true } }, ok_false = { { "ok", false } };

// A body acts on the services of its application: a test hands an
// application a set of its own, and another application does not see it.
TEST(BackupSessionCommands, BodiesUseTheServicesOfTheirApplication)
{
    qt::TempHome home;
    // An empty folder is enough here. The unlocked state comes from the registered session, not
    // from the files of the backup.
    auto backup_folder = home.root() / "backup";
    fs::create_directories(backup_folder);
    auto session_folder = home.root() / "session";
    fs::create_directories(session_folder);

    auto services = app::make_app_services();
    // The session is registered directly, with an empty key table, so the test needs neither a
    // password nor any decryption.
    services->sessions().register_session(backup_folder,
        std::make_shared<backup::crypto::UnlockedBackupSession>(
            session_folder, backup::crypto::ClassKeyTable {}));
    // The test keeps its own pointer to the services so that it can look into the session registry
    // after the commands have run.
    auto owner = std::make_shared<HeadlessApplication>(std::vector<std::string> {}, nullptr, services);
    auto other = std::make_shared<HeadlessApplication>();

    EXPECT_EQ(on_path(owner, "is_backup_unlocked", backup_folder), ok_true);
    EXPECT_EQ(on_path(other, "is_backup_unlocked", backup_folder), ok_false);
    // The other application has no session for this folder, so it answers false and must leave the
    // session folder on disk.
    EXPECT_EQ(on_path(other, "close_decrypted_session", backup_folder), ok_false);
    EXPECT_TRUE(fs::exists(session_folder));
    // Closing has two effects, both checked below: the session leaves the registry, and its folder
    // is deleted from disk.
    EXPECT_EQ(on_path(owner, "close_decrypted_session", backup_folder), ok_true);
    EXPECT_FALSE(services->sessions().contains(backup_folder));
    EXPECT_FALSE(fs::exists(session_folder));
    EXPECT_EQ(on_path(owner, "is_backup_unlocked", backup_folder), ok_false);
}

} // namespace

TEST(BackupSessionCommands, UnlockReadAndClose)
{
    qt::TempHome home;
    without_secret_service(home);
    auto app = std::make_shared<HeadlessApplication>();
    const auto& backup = generated("pw");
    // A second path to the same folder, used below to show that sessions belong to the real folder
    // and not to the spelling of its path.
    fs::create_directory_symlink(backup.path, home.root() / "linked");

    EXPECT_EQ(on_path(app, "is_backup_encrypted", backup.path), ok_true);
    EXPECT_EQ(on_path(app, "is_backup_encrypted", generated("plain").path), ok_false);
    // A folder that does not exist counts as not encrypted; the command gives no error for it.
    EXPECT_EQ(on_path(app, "is_backup_encrypted", home.root() / "nothing"), ok_false);
    EXPECT_EQ(on_path(app, "is_backup_unlocked", backup.path), ok_false);
    // The wrong password shows when the integrity check of the key unwrapping fails. No session
    // may come of it, which the next call confirms.
    EXPECT_EQ(unlock(app, backup.path, "bad", true),
        (json { { "err", "KQZ::WRONG_BACKUP_PASSWORD::RFC 3394 integrity check failed" } }));
    EXPECT_EQ(on_path(app, "is_backup_unlocked", backup.path), ok_false);
    EXPECT_EQ(unlock(app, backup.path, "pw", false), ok_true);
    EXPECT_EQ(on_path(app, "is_backup_unlocked", backup.path), ok_true);
    EXPECT_EQ(on_path(app, "is_backup_unlocked", home.root() / "linked"), ok_true);

    // The decrypted index lies in a private session folder under the scratch
    // root, and the sqlite3 shell reads it.
    auto root = scratch_root();
    ASSERT_TRUE(root) << root.error().text();
    auto folders = session_folders(*root);
    // One folder, although there were two attempts: the failed unlock left none behind.
    ASSERT_EQ(folders.size(), 1u);
    auto folder = *root / folders[0];
    struct stat info { };
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask keeps the set-ID and sticky bits as well, so the mode must be exactly 0700: the
    // decrypted index is open to its owner and to no group or other user.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // A separate program opens the file, so it has to be a complete, ordinary SQLite database and
    // not just something this process can read. The count must equal the number of rows the
    // generator wrote.
    auto shell = qt::run_program(
        "/usr/bin/sqlite3", { (folder / "Manifest.db").string(), "SELECT count(*) FROM Files;" });
    EXPECT_EQ(shell.exit_status, 0) << shell.err;
    EXPECT_EQ(shell.out, std::to_string(backup.index_row_count) + "\n");

    // Closing through the link closes the real folder's session.
    EXPECT_EQ(on_path(app, "close_decrypted_session", home.root() / "linked"), ok_true);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(on_path(app, "is_backup_unlocked", backup.path), ok_false);
    // Closing again is no error; it answers false because there is nothing left to close.
    EXPECT_EQ(on_path(app, "close_decrypted_session", backup.path), ok_false);
}

TEST(BackupSessionCommands, UnlockingTwiceReplacesTheSession)
{
    qt::TempHome home;
    without_secret_service(home);
    auto app = std::make_shared<HeadlessApplication>();
    const auto& backup = generated("pw");
    ASSERT_EQ(unlock(app, backup.path, "pw", false), ok_true);
    auto root = *scratch_root();
    auto first = session_folders(root);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(unlock(app, backup.path, "pw", false), ok_true);
    auto second = session_folders(root);
    // Still one folder but under a new name: the second unlock made its own and removed the first.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    EXPECT_EQ(on_path(app, "is_backup_unlocked", backup.path), ok_true);
    // Unlocks are not counted, so a single close ends the session even after two of them.
    EXPECT_EQ(on_path(app, "close_decrypted_session", backup.path), ok_true);
    EXPECT_TRUE(session_folders(root).empty());
}

TEST(BackupSessionCommands, WithoutASecretServiceNothingIsKept)
{
    qt::TempHome home;
    without_secret_service(home);
    auto app = std::make_shared<HeadlessApplication>();
    const auto& backup = generated("distinctive");
    // Saving is requested but cannot work here. The unlock still succeeds, and the lost save shows
    // only in the next answer.
    EXPECT_EQ(unlock(app, backup.path, backup.password, true), ok_true);
    EXPECT_EQ(on_path(app, "has_saved_keychain_password", backup.path), ok_false);
    // Deleting a password that was never saved also answers true.
    EXPECT_EQ(on_path(app, "delete_saved_keychain_password", backup.path), ok_true);
    EXPECT_EQ(on_path(app, "close_decrypted_session", backup.path), ok_true);
    // The password must not have been written to a file as a substitute for the keyring.
    EXPECT_FALSE(tree_holds(home.root(), backup.password));

    // With no bus address at all the bus is not started on demand either.
    home.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // The same steps run with the variable unset, which is a different case from an address that
    // leads nowhere.
    EXPECT_EQ(unlock(app, backup.path, backup.password, true), ok_true);
    EXPECT_EQ(on_path(app, "has_saved_keychain_password", backup.path), ok_false);
    EXPECT_EQ(on_path(app, "close_decrypted_session", backup.path), ok_true);
    EXPECT_FALSE(tree_holds(home.root(), backup.password));
}

TEST(BackupSessionCommands, HeadlessDriverBatch)
{
    qt::TempHome home;
    without_secret_service(home);
    const auto& backup = generated("pw");
    const json path = { { "backupPath", backup.path.string() } };
    // This local name hides the helper above: it builds only the payload, because the batch sends
    // the calls itself.
    auto unlock = [&](const char* password) {
        return json { { "backupPath", backup.path.string() }, { "password", password },
            { "saveToKeychain", false } };
    };
    // The calls share one driver process, so the session opened by the second is there for the
    // third. In a process of its own, each call would start without it.
    auto run = qt::run_batch({ { "unlock_encrypted_backup", unlock("bad") },
        { "unlock_encrypted_backup", unlock("pw") }, { "is_backup_unlocked", path },
        { "close_decrypted_session", path }, { "is_backup_unlocked", path } });
    // One line of output per call, in the order of the calls. The failed first call does not stop
    // the batch.
    EXPECT_EQ(run.out,
        "{\"err\":\"KQZ::WRONG_BACKUP_PASSWORD::RFC 3394 integrity check failed\"}\n"
        "{\"ok\":true}\n{\"ok\":true}\n{\"ok\":true}\n{\"ok\":false}\n")
        << run.err;
    EXPECT_EQ(run.exit_status, 1); // the first answer was a failure
    // The driver has ended, and no decrypted folder may remain after it.
    EXPECT_TRUE(session_folders(*scratch_root()).empty());
    // The password is looked for with its quotes, as it stands in a JSON payload; two bare letters
    // could occur in other text.
    EXPECT_EQ(run.err.find("\"pw\""), std::string::npos);
}

// Clearing the cache empties the scratch root but keeps the folders of the
// backups unlocked right now: a backup the user reads stays readable.
TEST(BackupSessionCommands, ClearingTheCacheKeepsUnlockedBackupsOpen)
{
    qt::TempHome home;
    without_secret_service(home);
    auto app = std::make_shared<HeadlessApplication>();
    const auto& backup = generated("pw");
    ASSERT_EQ(unlock(app, backup.path, "pw", false), ok_true);
    auto root = *scratch_root();
    auto folders = session_folders(root);
    ASSERT_EQ(folders.size(), 1u);
    auto manifest = root / folders[0] / "Manifest.db";
    // The size is noted before clearing, so that an index which was truncated but not deleted
    // would show up too.
    auto manifest_size = fs::file_size(manifest);
    // A leftover folder with one file of 100 bytes. The message below must count exactly this, so
    // the files of the unlocked session are neither deleted nor reported.
    qt::write_file(root / "kqz_scratch_left_over" / "copy.db", std::string(100, 'x'));

    auto cleared = call_command(app, "clear_app_cache");
    ASSERT_TRUE(cleared.contains("ok")) << cleared;
    EXPECT_EQ(cleared["ok"]["message"], "Cleared 1 files (100 bytes).");
    EXPECT_FALSE(fs::exists(root / "kqz_scratch_left_over"));
    // Both halves of the session must survive: the registry entry, and the decrypted index it
    // relies on.
    EXPECT_EQ(on_path(app, "is_backup_unlocked", backup.path), ok_true);
    EXPECT_EQ(fs::file_size(manifest), manifest_size);

    // Once it is closed, its folder goes like any other.
    EXPECT_EQ(on_path(app, "close_decrypted_session", backup.path), ok_true);
    EXPECT_TRUE(session_folders(root).empty());
}
