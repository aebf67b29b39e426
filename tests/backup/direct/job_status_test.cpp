// The status the page polls and the cancel, on real folders and real
// processes held by the job slot.
#include "backup/direct/active_backup_status.h"
#include "backup/direct/direct_backup_job.h"
#include "direct_test_support.h"
#include "platform/process.h"
#include "temp_home.h"
#include "test_registries.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace quarnel;
using namespace quarnel::backup::direct;
using namespace quarnel::direct_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;

namespace {

// A clock that moves only when told.
struct ManualClock {
    // The time point is held by shared pointer, so a JobClock handed out earlier still sees later
    // advance() calls, and a const ManualClock can be moved.
    std::shared_ptr<JobClock::Clock::time_point> at
        = std::make_shared<JobClock::Clock::time_point>(JobClock::Clock::now());
    JobClock clock() const
    {
        // Sleeping returns at once and leaves the time as it is, so reading the clock twice
        // without advance() in between gives the same instant.
        return { .now = [at = at] { return *at; }, .sleep_for = [](JobClock::Clock::duration) {} };
    }
    void advance(JobClock::Clock::duration by) const { *at += by; }
};

// Puts a record for an already started process into the shared job slot, holding the slot's mutex
// throughout. The returned generation lets a test clear exactly this record later. A test that
// needs to watch the cancel flag passes its own control; otherwise a fresh one is made.
std::uint64_t register_engine(std::shared_ptr<const platform::ProcessHandle> engine, std::string target,
    std::optional<std::string> udid, std::shared_ptr<JobControl> control = std::make_shared<JobControl>())
{
    auto guard = qt::test_direct_backup().slot.mutex.lock();
    return register_job(qt::test_direct_backup(), guard,
        DirectBackupJob {
            .target_dir = std::move(target), .udid = std::move(udid), .control = control, .engine = engine });
}

// The process runs for 30 seconds unless ended sooner, so the caller has to kill and reap it.
platform::RunningChild start_sleeper()
{
    return QZ_MUST(
        platform::start_child(platform::ChildCommand { .program = "/bin/sleep", .args = { "30" } }));
}

} // namespace

TEST(ActiveBackupStatus, MeasuresTheDefaultRootsWhileIdle)
{
    qt::TempHome home;
    // The slot is shared by the tests of this program, so a job left from another one has to go
    // before the idle state can be measured.
    clear_job_slot(qt::test_direct_backup());
    fs::path first = home.root() / "Backups";
    fs::path second = home.root() / "iPhone_Backups";
    ManualClock clock;

    // Drops any kept measurement, so the first snapshot below really looks at the two roots.
    detail::forget_idle_measurement(qt::test_direct_backup());
    auto nothing = detail::active_backup_snapshot(qt::test_direct_backup(), { first, second }, clock.clock());
    // Neither root exists yet. That is an idle answer with zeros and nulls, not an error.
    EXPECT_EQ(to_json(nothing).dump(),
        R"({"isRunning":false,"bytesWritten":0,"bytesFormatted":"0 B","filesCount":0,"backupPath":null,"udid":null,"percent":0.0})");

    // The first root exists but stays empty, so it is passed over and the second is reported: 1000
    // + 24 = 1024 bytes in 2 files, shown as "1.0 KB".
    fs::create_directories(first);
    qt::write_file(second / "u/Manifest.db", std::string(1000, 'm'));
    qt::write_file(second / "u/Info.plist", std::string(24, 'i'));
    clock.advance(4s);
    auto found = detail::active_backup_snapshot(qt::test_direct_backup(), { first, second }, clock.clock());
    EXPECT_EQ(found.backup_path, second.string());
    EXPECT_EQ(found.bytes_written, 1024u);
    EXPECT_EQ(found.files_count, 2u);
    EXPECT_EQ(found.bytes_formatted, "1.0 KB");

    // Within 3 seconds the measurement is reused, changed folders or not; after them it is redone.
    qt::write_file(first / "new", "x");
    // The measurement is now exactly 3 seconds old, the last age at which it is reused. One more
    // millisecond forces a new one, which also shows that reusing a measurement does not renew its
    // age. The first root then wins by its place in the list, although it holds one file against
    // two.
    clock.advance(3s);
    EXPECT_EQ(detail::active_backup_snapshot(qt::test_direct_backup(), { first, second }, clock.clock())
                  .backup_path,
        second.string());
    clock.advance(1ms);
    auto again = detail::active_backup_snapshot(qt::test_direct_backup(), { first, second }, clock.clock());
    EXPECT_EQ(again.backup_path, first.string());
    EXPECT_EQ(again.files_count, 1u);
    detail::forget_idle_measurement(qt::test_direct_backup());
}

TEST(ActiveBackupStatus, ReportsALiveJobAndIgnoresAnEndedOne)
{
    qt::TempHome home;
    ManualClock clock;
    detail::forget_idle_measurement(qt::test_direct_backup());

    // Waiting for the child makes sure it has ended before the snapshot, so the result does not
    // depend on timing.
    auto ended = QZ_MUST(platform::start_child(platform::ChildCommand { .program = "/bin/true" }));
    ASSERT_TRUE(ended.process->wait_child());
    // The record carries a folder and a UDID, yet the snapshot must show neither: whether the
    // process still lives decides, not whether the slot is filled.
    register_engine(ended.process, "/media/backups", "00008110-0001");
    auto stale
        = detail::active_backup_snapshot(qt::test_direct_backup(), { home.root() / "a" }, clock.clock());
    EXPECT_FALSE(stale.is_running);
    EXPECT_FALSE(stale.backup_path);

    auto sleeper = start_sleeper();
    // Registered over the ended job without clearing the slot first. The clock has not moved since
    // the idle snapshot either, so a measurement still young enough for reuse must not hide the
    // live job.
    register_engine(sleeper.process, "/media/backups", std::nullopt);
    qt::test_direct_backup().progress.bytes.store(5000);
    qt::test_direct_backup().progress.files.store(7);
    // The percentage is kept in hundredths: 4550 is reported as 45.5. The 5000 bytes above become
    // 5000 / 1024 = 4.88, shown as "4.9 KB".
    qt::test_direct_backup().progress.percent_x100.store(4550);
    auto live
        = detail::active_backup_snapshot(qt::test_direct_backup(), { home.root() / "a" }, clock.clock());
    EXPECT_EQ(to_json(live).dump(),
        R"({"isRunning":true,"bytesWritten":5000,"bytesFormatted":"4.9 KB","filesCount":7,"backupPath":"/media/backups","udid":null,"percent":45.5})");

    sleeper.process->send_signal(SIGKILL);
    ASSERT_TRUE(sleeper.process->wait_child());
    clear_job_slot(qt::test_direct_backup());
    detail::forget_idle_measurement(qt::test_direct_backup());
}

TEST(CancelDirectBackup, FailsWithoutAJob)
{
    clear_job_slot(qt::test_direct_backup());
    auto result = cancel_direct_backup(qt::test_direct_backup());
    ASSERT_FALSE(result);
    // The part after the last "::" is empty, as this error carries no detail.
    EXPECT_EQ(result.error().text(), "KQZ::NO_ACTIVE_BACKUP::");
}

TEST(CancelDirectBackup, TermsThenKillsAStubbornEngine)
{
    // An engine that exits by itself has an exit code and signal 0; one ended by a signal has exit
    // code -1 and that signal's number.
    struct Case {
        const char* scenario;
        int exit_code;
        int signal;
    };
    // A polite engine ends on SIGTERM; a stubborn one is killed once 3 seconds have passed.
    const Case cases[] = { { "slow", 143, 0 }, { "stubborn", -1, SIGKILL } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        qt::TempHome home;
        StandinEngine engine(home.root() / "tool", { { "scenario", c.scenario }, { "step", 0.01 } });
        // The engine is started apart from any job and registered by hand below, so no waiter
        // clears the slot while the test looks at it.
        auto child = QZ_MUST(start_outside_job(engine, unique_udid(), home.root() / "target"));
        auto control = std::make_shared<JobControl>();
        auto generation
            = register_engine(child.process, (home.root() / "target").string(), std::nullopt, control);

        // The elapsed time is read from the same clock that the cancel is given, so it can be
        // compared with cancel_kill_after however fast that clock runs.
        auto clock = fast_clock(20);
        auto start = clock.now();
        ASSERT_TRUE(cancel_direct_backup(qt::test_direct_backup(), clock));
        EXPECT_TRUE(control->cancel_requested.load());
        ASSERT_TRUE(child.process->wait_for_exit(5s));
        auto elapsed = clock.now() - start;
        auto exit = QZ_MUST(child.process->wait_child());
        // 143 is 128 + 15, the usual exit code for SIGTERM. The polite engine catches the signal
        // and exits with it, hence signal 0.
        EXPECT_EQ(exit.exit_code, c.exit_code);
        EXPECT_EQ(exit.signal, c.signal);
        // Both engines note a single SIGTERM. SIGKILL cannot be caught, so the stubborn one leaves
        // no line for it.
        EXPECT_EQ(engine.signals(), "SIGTERM\n");
        if (c.signal == SIGKILL) {
            EXPECT_GE(elapsed, cancel_kill_after);
        }
        // The record stays for the job's waiter to clear.
        EXPECT_TRUE(active_backup_target_dir(qt::test_direct_backup()));
        // Clearing by generation does the waiter's part here and leaves the slot empty for the
        // next case.
        clear_job_of_generation(qt::test_direct_backup(), generation);
        EXPECT_FALSE(active_backup_target_dir(qt::test_direct_backup()));
    }
}
