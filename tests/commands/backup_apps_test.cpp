// The commands of a backup's apps through the real dispatcher: arguments and
// answers as the apps view reads them.
#include "backupgen.h"
#include "command_call.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
using nlohmann::json;
using qt::call_command;

// The answers are compared with whole JSON values, so a renamed, added or dropped field fails here
// as well as a wrong value.
TEST(BackupAppsCommands, AnswerAsThePageReadsThem)
{
    qt::TempHome home;
    // One three-byte file is requested, yet the answers below count three entries: the generator
    // adds two rows of its own, and they bring no bytes. So fileCount is 3 and totalSizeBytes is
    // 3, the length of "abc".
    auto generated = qt::generate_backups({ { "files",
                                              { { { "domain", "AppDomain-com.example.app" },
                                                  { "path", "Documents/a.txt" }, { "content", "abc" } } } } },
        home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    const auto& backup = generated->backups.front();
    auto app = std::make_shared<HeadlessApplication>();

    // The generator lists the app in Info.plist with empty metadata, as
    // devices do for an app without a store record.
    EXPECT_EQ(call_command(app, "get_backup_apps", { { "backupPath", backup.path.string() } }),
        json::parse(R"({"ok": [{"bundleId": "com.example.app", "name": "com.example.app", "version": "1.0",
            "artist": null, "genre": null, "iconDataUrl": null, "fileCount": 3, "totalSizeBytes": 3,
            "hasSharedDocuments": true, "source": "Backup"}]})"));

    auto files = call_command(app, "get_app_sandbox_files",
        { { "backupPath", backup.path.string() }, { "bundleId", "com.example.app" } });
    ASSERT_TRUE(files.contains("ok")) << files;
    // The size is asserted before index 2 is read below; the requested file comes last, after the
    // two added rows.
    ASSERT_EQ(files["ok"].size(), 3u);
    const auto* stored = backup.find_file("AppDomain-com.example.app", "Documents/a.txt");
    ASSERT_NE(stored, nullptr);
    // The payload path comes back resolved, so the expected one goes through canonical too; a
    // temporary folder reached through a symlink would otherwise not match.
    EXPECT_EQ(files["ok"][2],
        json({ { "relativePath", "Documents/a.txt" }, { "fileId", stored->file_id }, { "sizeBytes", 3 },
            { "isDirectory", false },
            { "absolutePayloadPath", std::filesystem::canonical(stored->stored_path).string() } }));

    // This folder is never created. The failure repeats the path as it was passed.
    auto missing = (home.root() / "none").string();
    EXPECT_EQ(call_command(app, "get_app_sandbox_files", { { "backupPath", missing }, { "bundleId", "x" } }),
        json({ { "err", "Yedekleme klasörü bulunamadı: " + missing } }));
}
