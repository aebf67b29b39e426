// The direct backup's commands through the dispatcher.
#include "backup/direct/active_backup_status.h"
#include "command_call.h"
#include "direct_test_support.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
namespace qt = quarnel::testing;

TEST(DirectBackupCommands, PicksTheDestinationOrNothing)
{
    qt::TempHome home;
    // The dialogs use up the scripted answers in order: the first call gets the path, the second
    // gets "cancel".
    auto app = std::make_shared<shell::headless::HeadlessApplication>(
        std::vector<std::string> { "/media/disk/My Backups", "cancel" });
    EXPECT_EQ(qt::call_command(app, "pick_backup_directory"),
        nlohmann::json({ { "ok", "/media/disk/My Backups" } }));
    // Cancelling is a success with a null value, not an error, so a caller has to test the value.
    EXPECT_EQ(qt::call_command(app, "pick_backup_directory"), nlohmann::json({ { "ok", nullptr } }));
    EXPECT_EQ(app->scripted_dialogs().opened(),
        (std::vector<std::string> { "iPhone Backup Destination", "iPhone Backup Destination" }));
    // Nothing is created for the choice.
    EXPECT_FALSE(std::filesystem::exists("/media/disk/My Backups"));
}

TEST(DirectBackupCommands, StatusAndCancelWithoutAJob)
{
    qt::TempHome home;
    auto app = std::make_shared<shell::headless::HeadlessApplication>();
    // Compared as text because JSON values 0 and 0.0 count as equal; the dump also pins "percent"
    // to being written as a floating-point number.
    EXPECT_EQ(qt::call_command(app, "get_active_backup_status").dump(),
        R"({"ok":{"backupPath":null,"bytesFormatted":"0 B","bytesWritten":0,"filesCount":0,"isRunning":false,"percent":0.0,"udid":null}})");
    EXPECT_EQ(qt::call_command(app, "cancel_direct_backup"),
        nlohmann::json({ { "err", "KQZ::NO_ACTIVE_BACKUP::" } }));
    // A relative target is turned down with the reason and the path as given, before any engine is
    // needed.
    EXPECT_EQ(qt::call_command(app, "start_direct_backup", { { "targetDir", "relative" } }),
        nlohmann::json({ { "err", "KQZ::BACKUP_TARGET_CREATE_FAILED::not an absolute path: relative" } }));
}
