// How a job's end becomes its final event.
#include "backup/direct/completion_waiters.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::backup::direct;
namespace fs = std::filesystem;

// Turns what is known when a backup engine ends into the message, error and folder shown to the
// user. Engines started here and adopted ones have separate decisions, since they are judged on
// different facts. Both weigh cancel, lost device, found folder and snapshot state in a fixed
// order of precedence, which the tables pin down by setting several at once. The resulting
// outcome, with the counted size of its folder, then becomes the final progress event.
TEST(BackupOutcome, StartedEngine)
{
    // The target is the folder the engine was given; the found one is the device's backup folder
    // inside it.
    const fs::path target = "/backups";
    const fs::path found = "/backups/00008110-0001";
    const std::string watchdog = "KQZ::DISK_SPACE_INSUFFICIENT::watchdog: free=100.0 MB";
    // No case passes this text in: the decision makes it from the device_lost flag, whatever error
    // line was recorded.
    const std::string lost_device = "KQZ::DEVICE_UNREACHABLE::device disconnected";
    // Fields that a case does not name keep their defaults, so each row lists only the facts that
    // matter to it. "counted" is the folder whose size goes into the final event.
    struct Case {
        const char* name;
        StartedEngineEnd end;
        const char* message;
        std::optional<std::string> error;
        std::optional<fs::path> counted;
    };
    // The watchdog comes first, then a lost device, then the user's cancel, and only after these
    // the engine's own result. A success still needs no error line, a found folder and the
    // snapshot state "finished"; a missing state is reported as an empty value after
    // "SnapshotState=". The counted folder is the found one, else the target, else none, as in
    // UserCancel, where neither is set.
    const Case cases[] = {
        { "WatchdogStop",
            { .cancel_requested = true, .watchdog_tripped = true, .error = watchdog, .found = found },
            "Backup stopped for safety", watchdog, found },
        { "UserCancel", { .cancel_requested = true }, "Backup cancelled", "USER_CANCELLED", {} },
        // The device went and the poller stopped the engine: its goodbye
        // line and a cancel that followed do not hide the lost device.
        { "DeviceLost",
            { .cancel_requested = true, .device_lost = true, .error = "Backup Aborted.", .found = found },
            "Backup failed", lost_device, found },
        { "DeviceLostNoFolder", { .succeeded = true, .device_lost = true, .target_dir = target },
            "Backup failed", lost_device, target },
        // A harmless line recorded before the cancel does not turn it into a stop for safety.
        { "UserCancelAfterErrorLine",
            { .cancel_requested = true, .error = "Could not read Status.plist!", .found = found },
            "Backup cancelled", "USER_CANCELLED", found },
        { "NoFolder", { .succeeded = true, .target_dir = target }, "Backup folder could not be verified",
            "KQZ::BACKUP_NOT_VERIFIED::/backups", target },
        { "NoStatus", { .succeeded = true, .found = found, .target_dir = target }, "Backup incomplete",
            "KQZ::BACKUP_SNAPSHOT_INCOMPLETE::SnapshotState=", found },
        { "Uploading", { .succeeded = true, .found = found, .snapshot_state = "uploading" },
            "Backup incomplete", "KQZ::BACKUP_SNAPSHOT_INCOMPLETE::SnapshotState=uploading", found },
        { "Completed", { .succeeded = true, .found = found, .snapshot_state = "finished" },
            "Backup completed", {}, found },
        { "SucceededWithErrorLine",
            { .succeeded = true,
                .error = "Could not read Info.plist",
                .found = found,
                .snapshot_state = "finished" },
            "Backup failed", "Could not read Info.plist", found },
        { "SilentFailure", { .target_dir = target }, "Backup failed",
            "KQZ::BACKUP_STOPPED_UNEXPECTEDLY::idevicebackup2 exited without output", target },
        { "FailureWithLines", { .recent_lines = { "one", "two", "three" }, .target_dir = target },
            "Backup failed", "KQZ::BACKUP_STOPPED_UNEXPECTEDLY::one\ntwo\nthree", target },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = decide_started_outcome(c.end);
        EXPECT_EQ(outcome.status_message, c.message);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.counted_folder, c.counted);
        // The completed flag must agree with the message, so it is true for the Completed row
        // alone and false for a success that left an error line.
        EXPECT_EQ(outcome.completed, std::string(c.message) == "Backup completed");
    }
}

TEST(BackupOutcome, AdoptedEngine)
{
    const fs::path target = "/backups";
    const fs::path found = "/backups/00008110-0001";
    // These rows hold no success flag and no error line, unlike those of a started engine: the
    // result rests on the folder, its snapshot state and the two flags.
    struct Case {
        const char* name;
        AdoptedEngineEnd end;
        const char* message;
        std::optional<std::string> error;
    };
    // A missing folder settles the message before anything else, so a cancel without a folder gets
    // the general closing message and shows only in the error. With a folder, a cancel or a lost
    // device outweighs even a "finished" snapshot.
    const Case cases[] = {
        { "CancelledNoFolder", { .cancel_requested = true, .target_dir = target }, "Yedekleme sona erdi.",
            "USER_CANCELLED" },
        { "NoFolder", { .target_dir = target }, "Yedekleme sona erdi.",
            "KQZ::BACKUP_NOT_VERIFIED::/backups" },
        { "Cancelled", { .cancel_requested = true, .found = found, .snapshot_state = "finished" },
            "Backup cancelled", "USER_CANCELLED" },
        { "Completed", { .found = found, .snapshot_state = "finished" }, "Backup completed", {} },
        { "DeviceLost", { .device_lost = true, .found = found, .snapshot_state = "finished" },
            "Backup failed", "KQZ::DEVICE_UNREACHABLE::device disconnected" },
        { "Incomplete", { .found = found, .snapshot_state = "new" }, "Backup incomplete",
            "KQZ::BACKUP_SNAPSHOT_INCOMPLETE::SnapshotState=new" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = decide_adopted_outcome(c.end);
        EXPECT_EQ(outcome.status_message, c.message);
        EXPECT_EQ(outcome.error, c.error);
    }
}

TEST(BackupOutcome, FinalEvents)
{
    // The outcome's values are the message, the error, the counted folder and the completed flag,
    // in that order. Completion sets the percentage to 100 and the remaining time to zero, and
    // 2048 / 1024 gives "2.0 KB".
    auto completed = final_progress({ "Backup completed", std::nullopt, fs::path("/b/u"), true },
        { .total_bytes = 2048, .file_count = 3 });
    EXPECT_EQ(completed.percent, 100.0f);
    EXPECT_EQ(completed.phase, BackupPhase::Finishing);
    EXPECT_EQ(completed.eta_formatted, "0 sn");
    EXPECT_EQ(completed.backup_path, "/b/u");
    EXPECT_EQ(completed.transferred_formatted, "2.0 KB");
    EXPECT_TRUE(completed.is_finished);

    // With no folder and an empty count, the event must still be complete enough for the page: an
    // outcome that did not complete reports 0 percent.
    auto cancelled = final_progress({ "Backup cancelled", "USER_CANCELLED", std::nullopt, false }, {});
    auto json = to_json(cancelled);
    // Compared as text, so that the value is seen to be written as a fraction, "0.0", and not as
    // "0".
    EXPECT_EQ(json["percent"].dump(), "0.0");
    EXPECT_EQ(json["error"], "USER_CANCELLED");
    for (const char* key : { "backupPath", "speedFormatted", "etaFormatted", "phase", "phaseStep",
             "statusCode", "speedBytesPerSec", "etaSeconds" })
        EXPECT_TRUE(json[key].is_null()) << key;
    // Unlike the keys above, this one has to be a real false, as get<bool>() does not accept null.
    EXPECT_FALSE(json["isEstimated"].get<bool>());
}
