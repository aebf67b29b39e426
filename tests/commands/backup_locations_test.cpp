/*
 * Runs the commands that register, list, check and delete backup folders through the real
 * dispatcher, against a temporary home. Most steps are rows of a table, which run_calls sends in
 * order to one application and compares by exact answer text. Each table gets a new application,
 * so what one table leaves for the next lies on disk. Rows build on the rows before them, so their
 * order matters.
 */
#include "shell/headless/headless_application.h"

#include "backup_builder.h"
#include "command_call.h"
#include "fake_volumes.h"
#include "temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::backup_test;
using namespace quarnel::commands;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Call {
    const char* name;
    json payload;
    bool ok;
    std::string answer; // the JSON text on success, the failure text otherwise
};

// Sends the calls in order to one application, so a later row sees the effects of an earlier one.
// The trace names the command and its payload, because a failed comparison would otherwise point
// at this loop and not at the row.
void run_calls(const std::vector<Call>& calls)
{
    auto app = std::make_shared<HeadlessApplication>();
    for (const auto& call : calls) {
        SCOPED_TRACE(fmt::format("{} {}", call.name, call.payload.dump()));
        auto answer = qt::call(app, call.name, call.payload);
        EXPECT_EQ(answer.ok, call.ok);
        // The comparison is on text, so a command without a result is expected as "null" and an
        // empty list as "[]".
        EXPECT_EQ(answer.text, call.answer);
    }
}

} // namespace

TEST(BackupLocationCommands, RegisterListUnregister)
{
    qt::TempHome home;
    fs::path folder = home.root() / "disk/Yedek";
    fs::create_directories(folder);
    // The path is encoded as JSON so that it matches the raw text of the listing.
    std::string quoted = json(folder.string()).dump();
    // The second registration differs from the first by a trailing slash and must not add an
    // entry: the listing holds the path once, without the slash, and one unregister empties it.
    run_calls({
        { "get_known_backup_locations", json::object(), true, "[]" },
        { "register_backup_location", { { "path", folder.string() } }, true, "null" },
        { "register_backup_location", { { "path", folder.string() + "/" } }, true, "null" },
        { "get_known_backup_locations", json::object(), true, "[" + quoted + "]" },
        { "unregister_backup_location", { { "path", folder.string() } }, true, "null" },
        { "get_known_backup_locations", json::object(), true, "[]" },
    });
    // A plain file takes the place of the data folder, so nothing can be created beneath it and
    // the write fails with "Not a directory". This has to follow the first table, which needs the
    // folder.
    fs::remove_all(home.data_home() / "Quarnel");
    qt::write_file(home.data_home() / "Quarnel", "a file where the folder belongs");
    run_calls({
        { "register_backup_location", { { "path", folder.string() } }, false,
            "Kayıtlı konumlar dosyasına yazılamadı: Not a directory (os error 20)" },
    });
}

TEST(BackupLocationCommands, ListCheckAndDelete)
{
    qt::TempHome home;
    FakeVolumeTree volumes(home.root() / "volumes");
    volumes.write_table();
    home.set_env("QUARNEL_VOLUME_ROOT", volumes.root().string());
    // The complete backup lies where the listing looks; the incomplete one lies outside, under
    // "picked", so the list holds one entry.
    fs::path complete = home.data_home() / "MobileSync/Backup/COMPLETE";
    write_backup(complete, {});
    fs::path incomplete = home.root() / "picked/INCOMPLETE";
    write_backup(incomplete, FakeBackup { .manifest_plist = false, .manifest_db = false, .status = false });
    std::string missing = (home.root() / "missing").string();

    auto app = std::make_shared<HeadlessApplication>();
    auto listed = qt::call(app, "list_local_backups");
    ASSERT_TRUE(listed.ok) << listed.text;
    auto list = listed.value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["path"], complete.string());
    EXPECT_EQ(list[0]["productType"], "iPhone 13");

    // The path given is the parent folder, and the answer describes the backup found inside it.
    // That backup was written without a status file, hence the unknown snapshot state.
    auto checked = qt::call(
        app, "check_custom_backup_path", json { { "customPath", (home.root() / "picked").string() } });
    ASSERT_TRUE(checked.ok) << checked.text;
    EXPECT_EQ(
        checked.value()["statusText"], "Manifest.db and Manifest.plist missing (SnapshotState=unknown)");

    // The refusal for the complete backup comes from its state, not its place. Deleting the
    // incomplete one twice shows that the first call removed the folder, since the second no
    // longer finds it.
    run_calls({
        { "check_custom_backup_path", { { "customPath", missing } }, false,
            "KQZ::BACKUP_DIR_NOT_FOUND::" + missing },
        { "delete_incomplete_backup", { { "backupPath", complete.string() } }, false,
            "KQZ::BACKUP_DELETE_ONLY_INCOMPLETE::" },
        { "delete_incomplete_backup", { { "backupPath", incomplete.string() } }, true, "null" },
        { "delete_incomplete_backup", { { "backupPath", incomplete.string() } }, false,
            "KQZ::BACKUP_DIR_NOT_FOUND::" + incomplete.string() },
    });
    // The refused delete must also have left the files alone, not just answered with an error.
    EXPECT_TRUE(fs::exists(complete / "Manifest.db"));
}
