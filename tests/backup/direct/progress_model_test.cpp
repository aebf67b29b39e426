// The poller's arithmetic: speed and time texts, the scan interval and the
// percent model that never goes back and never passes 92.15 on its own.
#include "backup/direct/progress_poller.h"

#include <gtest/gtest.h>

using namespace quarnel::backup::direct;
using namespace std::chrono_literals;

// Covers plain functions that turn a rate, a byte count or a walk time into texts and intervals,
// then drives ProgressModel through advance calls. In the model tests the order of calls is part
// of the test, because the shown percent and the estimate carry over from one call to the next.
// Each test builds its own model, so no progress leaks between tests.
TEST(ProgressTexts, SpeedAndRemainingTime)
{
    EXPECT_EQ(speed_text(0), "0.0 MB/s");
    // 0.05 MB/s still gets the idle text without the bolt, just as zero does.
    EXPECT_EQ(speed_text(0.05 * 1048576), "0.0 MB/s");
    EXPECT_EQ(speed_text(12.34 * 1048576), "⚡ 12.3 MB/s");

    struct Case {
        std::uint64_t seconds;
        const char* text;
    };
    // A unit changes only past its bound: 60 stays in seconds while 61 becomes 1 min, and 3600
    // stays at 60 min while 3601 becomes 1.0 h.
    const Case cases[] = { { 0, "~0 s" }, { 60, "~60 s" }, { 61, "~1 min" }, { 3600, "~60 min" },
        { 3601, "~1.0 h" }, { 5400, "~1.5 h" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(eta_text(c.seconds), c.text);
    }
}

TEST(ProgressTexts, RemainingTimeNeedsSpeedAndAFigureInRange)
{
    struct Case {
        const char* name;
        std::uint64_t bytes;
        double speed;
        float percent;
        std::optional<std::uint64_t> seconds;
    };
    // An empty result means that no time is shown: speed too low, or percent too near either end.
    // RoundedDown has 3,000,000 / 280,000 = 10.7, cut to 10.
    const Case cases[] = {
        // 1,000,000 bytes are a quarter: 3,000,000 remain at 200,000 a second.
        { "Quarter", 1000000, 200000, 25.0f, 15 },
        { "Slow", 1000000, 100000, 25.0f, {} },
        { "AtOnePercent", 1000000, 200000, 1.0f, {} },
        { "AlmostDone", 1000000, 200000, 99.5f, {} },
        { "RoundedDown", 1000000, 280000, 25.0f, 10 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eta_seconds(c.bytes, c.speed, c.percent), c.seconds);
    }
}

TEST(ProgressModel, ScanIntervalFollowsTheWalk)
{
    // The figures fit nine times the walk with a lower bound: 90 ms is lifted to 4 s and 9 s
    // stands. With 100000 as the second argument the bound is 30 s, so 9 s is lifted and 45 s
    // stands.
    EXPECT_EQ(next_scan_interval(10ms, 10), std::chrono::steady_clock::duration(4s));
    EXPECT_EQ(next_scan_interval(1s, 10), std::chrono::steady_clock::duration(9s));
    EXPECT_EQ(next_scan_interval(1s, 100000), std::chrono::steady_clock::duration(30s));
    EXPECT_EQ(next_scan_interval(5s, 100000), std::chrono::steady_clock::duration(45s));
}

TEST(ProgressModel, EngineFigureWinsAndNeverGoesBack)
{
    ProgressModel model(std::nullopt);
    auto first = model.advance(0, 0, std::nullopt);
    EXPECT_EQ(first.phase, BackupPhase::Indexing);
    EXPECT_TRUE(first.is_estimated);
    EXPECT_EQ(model.shown(), 2.0f);

    auto engine = model.advance(10, 10 << 20, 45.0f);
    EXPECT_EQ(engine.phase, BackupPhase::Transferring);
    EXPECT_FALSE(engine.is_estimated);
    EXPECT_EQ(model.shown(), 45.0f);

    // A lower engine figure is not taken: 45 stays on show and the result counts as estimated
    // again.
    auto lower = model.advance(10, 10 << 20, 40.0f);
    EXPECT_TRUE(lower.is_estimated);
    EXPECT_EQ(model.shown(), 45.0f);
    EXPECT_EQ(model.shown_x100(), 4500u);
}

TEST(ProgressModel, EstimateStaysBelowItsCap)
{
    ProgressModel model(100000000);
    model.advance(10, 50000000, std::nullopt);
    // 50,000,000 of 100,000,000 is 0.5, and 0.5 * 95 = 47.5.
    EXPECT_FLOAT_EQ(model.shown(), 47.5f);
    // Past 93 % of the estimate it grows to bytes / 0.9.
    model.advance(10, 95000000, std::nullopt);
    EXPECT_EQ(model.estimate(), 105555555u);
    // Growing by half passes 93 % again at each step, so the estimate keeps moving to bytes / 0.9
    // and the ratio returns to about 0.9, or 85.5 on show.
    for (std::uint64_t bytes = 100000000; bytes < 100000000000; bytes = bytes * 3 / 2)
        model.advance(1000, bytes, std::nullopt);
    EXPECT_LE(model.shown(), 92.15f);
    EXPECT_GT(model.shown(), 85.0f);
    // An estimate below 2 divides by one, and the ratio stops at 0.97.
    ProgressModel tiny(1);
    tiny.advance(10, 1, std::nullopt);
    EXPECT_FLOAT_EQ(tiny.shown(), static_cast<float>(0.97 * 95));
}
