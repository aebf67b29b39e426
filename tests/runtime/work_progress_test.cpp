// The progress of long work: reports at most once an interval (forced ones
// always, the last count last), the total once counted, the stop, and many
// threads counting at once.
#include "runtime/work_progress.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace quarnel::runtime;
using namespace std::chrono_literals;

namespace {

// The sink keeps a pointer to this object, so a Reports must outlive the WorkProgress it is given
// to; the tests declare it first. The mutex guards `seen`, as threads that count may report at the
// same time.
struct Reports {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;

    WorkProgress::Report sink()
    {
        return [this](std::uint64_t done, std::optional<std::uint64_t> total) {
            std::lock_guard lock(mutex);
            seen.emplace_back(done, total);
        };
    }
};

TEST(WorkProgress, ReportsOnceAnIntervalAndWhenForced)
{
    Reports reports;
    // With an interval of an hour no further report falls due by time, so the three seen are the
    // first count, the new total and the forced one. The 1000 silent adds show up in the second as
    // 1001; add(3) is silent too and is told as 1004.
    WorkProgress progress(reports.sink(), 1h);
    EXPECT_EQ(progress.total(), std::nullopt);
    progress.add(); // the first count is told at once
    for (int i = 0; i < 1000; ++i)
        progress.add();
    ASSERT_EQ(reports.seen.size(), 1u);
    EXPECT_EQ(reports.seen[0], std::make_pair(std::uint64_t { 1 }, std::optional<std::uint64_t>()));
    progress.set_total(5000); // told at once
    progress.add(3);
    progress.report_now();
    ASSERT_EQ(reports.seen.size(), 3u);
    EXPECT_EQ(reports.seen[1], std::make_pair(std::uint64_t { 1001 }, std::optional<std::uint64_t>(5000)));
    EXPECT_EQ(reports.seen[2], std::make_pair(std::uint64_t { 1004 }, std::optional<std::uint64_t>(5000)));
    EXPECT_EQ(progress.done(), 1004u);

    WorkProgress silent; // nobody watches: counts, never reports
    silent.add(7);
    EXPECT_EQ(silent.done(), 7u);
    EXPECT_FALSE(silent.cancelled());
    silent.cancel();
    EXPECT_TRUE(silent.cancelled());
}

TEST(WorkProgress, ManyThreadsCountEveryItemAndTheLastReportTellsAll)
{
    Reports reports;
    WorkProgress progress(reports.sink(), 0ms);
    progress.set_total(8 * 10000);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                progress.add();
        });
    // Destroying the jthreads joins them, so all 80000 counts are in before the last report is
    // forced.
    threads.clear();
    progress.report_now();
    std::lock_guard lock(reports.mutex);
    ASSERT_FALSE(reports.seen.empty());
    EXPECT_EQ(reports.seen.back().first, 80000u);
    EXPECT_EQ(reports.seen.back().second, std::optional<std::uint64_t>(80000));
    for (const auto& [done, total] : reports.seen)
        EXPECT_LE(done, 80000u);
}

TEST(WorkProgress, PausesAfterEachItemWhenATestAsks)
{
    WorkProgress progress;
    progress.set_item_pause(2ms);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        progress.add();
    // Five items with a pause of 2 ms each take at least 10 ms. No upper limit is checked, since a
    // sleep may last longer than asked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10ms);
}

} // namespace
