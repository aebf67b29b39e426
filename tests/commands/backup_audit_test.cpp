// The audit and its export through the real dispatcher: the arguments, the
// report as the page reads it, and the saved file after the save dialog.
#include "backupgen.h"
#include "command_call.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using qt::call_command;

TEST(BackupAuditCommands, AuditAndSaveTheReport)
{
    qt::TempHome home;
    auto generated = qt::generate_backups(json::parse(R"({"folder": "b", "autoDirs": false, "files": [
        {"domain": "HomeDomain", "path": "Library/a.txt", "content": "abc"},
        {"domain": "CameraRollDomain", "path": "Media/DCIM/100APPLE/IMG_0001.JPG", "size": 4, "store": false}]})"),
        home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    auto backup = generated->backups.front().path.string();
    auto destination = home.root() / "report.json";
    auto app
        = std::make_shared<HeadlessApplication>(std::vector<std::string> { destination.string(), "cancel" });

    auto audited = call_command(app, "audit_backup", { { "backupPath", backup } });
    ASSERT_TRUE(audited.contains("ok")) << audited;
    auto report = audited["ok"];
    EXPECT_EQ(report["checkedFiles"], 2);
    EXPECT_EQ(report["readableFiles"], 1);
    EXPECT_EQ(report["totalBytes"], 3);
    EXPECT_EQ(report["missingFiles"], 1);
    EXPECT_EQ(report["issues"][0]["kind"], "missing");
    EXPECT_EQ(report["consistency"], "stableSnapshot");
    EXPECT_EQ(call_command(app, "audit_backup", json::object()),
        json({ { "err",
            "invalid args `backupPath` for command `audit_backup`: command audit_backup missing required key "
            "backupPath" } }));
    EXPECT_EQ(call_command(app, "audit_backup", { { "backupPath", (home.root() / "none").string() } }),
        json({ { "err", "Cannot open backup: No such file or directory (os error 2)" } }));

    auto saved = call_command(app, "export_backup_audit", { { "backupPath", backup }, { "report", report } });
    EXPECT_EQ(saved, json({ { "ok", destination.string() } }));
    auto document = json::parse(qt::read_file(destination));
    EXPECT_EQ(document["report"], report);
    EXPECT_EQ(document["backupPath"], backup);
    EXPECT_EQ(call_command(app, "export_backup_audit", { { "backupPath", backup }, { "report", report } }),
        json({ { "err", "CANCELLED" } }));
    EXPECT_EQ(call_command(app, "export_backup_audit", { { "backupPath", backup } }),
        json({ { "err",
            "invalid args `report` for command `export_backup_audit`: command export_backup_audit missing "
            "required key report" } }));
}

} // namespace
