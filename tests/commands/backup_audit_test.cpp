// The audit and its export through the real dispatcher: the arguments, the
// report as the page reads it, and the saved file after the save dialog.
#include "backupgen.h"
#include "command_call.h"
#include "commands/analysis_runs.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <gtest/gtest.h>
#include <mutex>

using namespace quarnel;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using qt::call_command;

// The report that the audit returns is handed back to the export unchanged, as the page does it,
// so the two commands are tested as a pair.
TEST(BackupAuditCommands, AuditAndSaveTheReport)
{
    qt::TempHome home;
    // The photo is listed but its content is not stored, which makes it the missing file. With
    // autoDirs off no folder rows join the count: 2 checked is 1 readable plus 1 missing, and the
    // total of 3 bytes is "abc" alone, without the photo's declared 4.
    auto generated = qt::generate_backups(json::parse(R"({"folder": "b", "autoDirs": false, "files": [
        {"domain": "HomeDomain", "path": "Library/a.txt", "content": "abc"},
        {"domain": "CameraRollDomain", "path": "Media/DCIM/100APPLE/IMG_0001.JPG", "size": 4, "store": false}]})"),
        home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    auto backup = generated->backups.front().path.string();
    auto destination = home.root() / "report.json";
    // The scripted dialog answers are used up in order: the first export gets the destination, the
    // second is cancelled. An export added between them would shift the answers.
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
    // A folder that cannot be opened fails the command; it does not give a report with zero files.
    EXPECT_EQ(call_command(app, "audit_backup", { { "backupPath", (home.root() / "none").string() } }),
        json({ { "err", "Cannot open backup: No such file or directory (os error 2)" } }));

    auto saved = call_command(app, "export_backup_audit", { { "backupPath", backup }, { "report", report } });
    EXPECT_EQ(saved, json({ { "ok", destination.string() } }));
    auto document = json::parse(qt::read_file(destination));
    // The saved document wraps the report beside the backup's path, and the report must survive
    // the round trip through the page and the file whole.
    EXPECT_EQ(document["report"], report);
    EXPECT_EQ(document["backupPath"], backup);
    EXPECT_EQ(call_command(app, "export_backup_audit", { { "backupPath", backup }, { "report", report } }),
        json({ { "err", "CANCELLED" } }));
    EXPECT_EQ(call_command(app, "export_backup_audit", { { "backupPath", backup } }),
        json({ { "err",
            "invalid args `report` for command `export_backup_audit`: command export_backup_audit missing "
            "required key report" } }));
}

// The run ID ties three things together: the progress events, the request to cancel and the count
// of running analyses.
TEST(BackupAuditCommands, ARunReportsItsProgressAndStopsByItsId)
{
    qt::TempHome home;
    auto generated = qt::generate_backups(
        json::parse(
            R"({"folder": "b", "autoDirs": false, "bulk": {"count": 40, "store": true, "size": 10}})"),
        home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    auto backup = generated->backups.front().path.string();
    // The mutex and the list are declared before the application, so they outlive the callback,
    // which holds both by reference.
    std::mutex events_mutex;
    std::vector<json> events;
    auto app = std::make_shared<HeadlessApplication>(
        std::vector<std::string> {}, [&](std::string_view name, const Json& payload) {
            std::lock_guard lock(events_mutex);
            // Events with other names are dropped. The payload goes through text to become the
            // json type that the comparisons below use.
            if (name == "analysis-progress") events.push_back(json::parse(payload.dump()));
        });

    auto plain = call_command(app, "audit_backup", { { "backupPath", backup } });
    ASSERT_TRUE(plain.contains("ok")) << plain;
    EXPECT_TRUE(events.empty()) << "an audit without a run ID reports nothing";

    auto watched = call_command(app, "audit_backup", { { "backupPath", backup }, { "runId", "audit-1" } });
    ASSERT_TRUE(watched.contains("ok")) << watched;
    // The time of the check differs between two runs, so it is taken out of both reports before
    // they are compared.
    plain["ok"].erase("checkedAt");
    watched["ok"].erase("checkedAt");
    EXPECT_EQ(watched, plain) << "watching changes nothing of the report";
    ASSERT_FALSE(events.empty());
    // The total is known from the first event on, so a page can draw a progress bar at once; the
    // last event must reach 40 of 40.
    EXPECT_EQ(events.front()["totalFiles"], 40);
    EXPECT_EQ(events.back(), json({ { "runId", "audit-1" }, { "checkedFiles", 40 }, { "totalFiles", 40 } }));

    // Nothing runs under this ID yet, so the answer is false, but the request is remembered: the
    // audit that starts with the same ID next ends as cancelled. A cancel that overtakes its own
    // run is therefore not lost.
    EXPECT_EQ(call_command(app, "cancel_analysis", { { "runId", "audit-2" } }), json({ { "ok", false } }));
    EXPECT_EQ(call_command(app, "audit_backup", { { "backupPath", backup }, { "runId", "audit-2" } }),
        json({ { "err", "CANCELLED" } }));
    EXPECT_EQ(call_command(app, "cancel_analysis", json::object()),
        json({ { "err",
            "invalid args `runId` for command `cancel_analysis`: command cancel_analysis missing required "
            "key "
            "runId" } }));
    // Neither the finished run nor the cancelled one may stay registered.
    EXPECT_EQ(app->services().analysis_runs().running(), 0u);
}

} // namespace
