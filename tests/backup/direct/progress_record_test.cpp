// The progress event's and the status's JSON: every key, in order, nulls
// for absent values, numbers in their shortest form.
#include "backup/direct/active_backup_status.h"
#include "backup/direct/backup_progress.h"
#include "details_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quarnel;
using namespace quarnel::backup::direct;
namespace qt = quarnel::testing;

// Turns BackupProgress and ActiveBackupStatus into JSON and compares the key order and the dumped
// text of numbers, not just their values. The key lists are complete, so adding, renaming or
// moving a key in either record means changing the list here too.
TEST(BackupProgressRecord, WritesEveryKeyInOrder)
{
    const std::vector<std::string> keys = { "percent", "filesTransferred", "bytesTransferred",
        "transferredFormatted", "statusMessage", "isFinished", "error", "backupPath", "speedFormatted",
        "etaFormatted", "phase", "phaseStep", "isEstimated", "statusCode", "speedBytesPerSec", "etaSeconds" };
    auto empty = to_json(BackupProgress {});
    EXPECT_EQ(qt::keys_of(empty), keys);
    // Indexing a non-const JSON object creates a missing key as null, so the key comparison has to
    // come before this loop: it is what proves that absent values are written as null and not left
    // out.
    for (const char* key : { "error", "backupPath", "speedFormatted", "etaFormatted", "phase", "phaseStep",
             "statusCode", "speedBytesPerSec", "etaSeconds" })
        EXPECT_TRUE(empty[key].is_null()) << key;

    BackupProgress done { .percent = 100, .is_finished = true, .phase = BackupPhase::Finishing };
    auto json = to_json(done);
    EXPECT_EQ(json["phase"], "finishing");
    // The step number is derived from the phase; the record above sets only the phase.
    EXPECT_EQ(json["phaseStep"], 3);
    // Position 1 is right after the opening brace, so percent is the first key, and a whole number
    // keeps its ".0".
    EXPECT_EQ(json.dump().find("\"percent\":100.0,"), 1u) << json.dump();
}

TEST(BackupProgressRecord, WritesNumbersInTheirShortestForm)
{
    struct Case {
        const char* name;
        float percent;
        std::optional<double> speed;
        const char* percent_text;
        const char* speed_text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0.1f widened to double would print as 0.10000000149011612, so "0.1" and "92.15" hold only if
    // the float's own shortest form is written. JSON has no NaN or infinity, hence null for both.
    const Case cases[] = {
        { "Tenth", 0.1f, 1048576.5, "0.1", "1048576.5" },
        { "Half", 45.5f, 0.0, "45.5", "0.0" },
        { "EstimateCap", 92.15f, {}, "92.15", "null" },
        { "NotANumber", nan, std::numeric_limits<double>::infinity(), "null", "null" },
        { "Infinite", std::numeric_limits<float>::infinity(), std::nan(""), "null", "null" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = to_json(BackupProgress { .percent = c.percent, .speed_bytes_per_sec = c.speed });
        EXPECT_EQ(json["percent"].dump(), c.percent_text);
        EXPECT_EQ(json["speedBytesPerSec"].dump(), c.speed_text);
    }
}

TEST(ActiveBackupStatusRecord, WritesEveryKeyInOrder)
{
    // Only these two fields are set; the path and the udid stay empty and must still appear, as
    // null.
    ActiveBackupStatus status { .bytes_formatted = "0 B", .percent = 45.5f };
    auto json = to_json(status);
    EXPECT_EQ(qt::keys_of(json),
        (std::vector<std::string> {
            "isRunning", "bytesWritten", "bytesFormatted", "filesCount", "backupPath", "udid", "percent" }));
    EXPECT_TRUE(json["backupPath"].is_null());
    EXPECT_TRUE(json["udid"].is_null());
    EXPECT_EQ(json["percent"].dump(), "45.5");
}
