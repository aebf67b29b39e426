// The process's life as the programs live it: start-up, the sweep, the log
// files, panics, quit signals and the clean-up at exit.
#include "child_process.h"
#include "runtime/scratch_area.h"
#include "temp_home.h"

#include <csignal>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::runtime;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// Runs quarnel-invoke from start to exit and hands back its status and both output streams. It
// suits tests that look only at what a finished process left behind; those that act on a live
// process use Driver.
qt::RunResult invoke(const std::vector<std::string>& args)
{
    return qt::run_program(qt::built_program("quarnel-invoke"), args);
}

// Both log files lie here, and their names, Quarnel.log and quarnel.log, differ only in case, so
// these tests need a file system that tells the two apart.
fs::path log_dir(const qt::TempHome& home)
{
    return home.state_home() / "com.quarnel.app";
}

// Resolves the scratch root inside the test process, so a test can plant folders before or beside
// the program it starts. Callers build their TempHome first, so that the root is looked up under
// the temporary home. A failure becomes an exception, which ends the test at once.
fs::path prepared_root()
{
    auto root = scratch_root();
    if (!root) throw std::runtime_error(root.error().text());
    return *root;
}

// The folder is never empty, so removing it takes a recursive delete, and the known payload lets a
// test prove that a surviving folder was left whole.
void make_dir_with_file(const fs::path& dir)
{
    fs::create_directories(dir);
    qt::write_file(dir / "payload.bin", "decrypted bytes");
}

// Builds the folder name that ties decrypted data to its owning process: pid 4242 with suffix "a"
// gives kqz_decrypted_pid_4242_a. The start-up sweep and the exit clean-up are both tested through
// the pid in this name.
std::string decrypted_name(pid_t pid, const std::string& suffix)
{
    return "kqz_decrypted_pid_" + std::to_string(pid) + "_" + suffix;
}

// The lines of a log file that begin a record, and whether every line does.
std::vector<std::string> lines_of(const std::string& text)
{
    // A final newline adds no empty entry, so "a\nb\n" gives two lines and empty text gives none,
    // while a blank line in the middle is kept and would fail the record format.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Matched against one line at a time with FullMatch, so nothing may precede the date. A line such
// as [2020-01-31][23:59:59][quarnel_lib][INFO] text fits; the third field may hold no brackets.
const RE2 record_line(
    R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[^\[\]]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*)");

// Keeps a quarnel-invoke running in batch mode, so a test can learn its pid, plant folders under
// that pid and then choose how it ends. The constructor returns only after a first answer, which
// means folders planted later cannot be taken by the start-up sweep.
struct Driver {
    // Held by reference for log(), so the TempHome must be declared before the Driver and outlive
    // it.
    qt::TempHome& home;
    std::unique_ptr<qt::ChildProcess> child;

    explicit Driver(qt::TempHome& h)
        : home(h)
        , child(std::make_unique<qt::ChildProcess>(qt::built_program("quarnel-invoke"),
              std::vector<std::string> { "--batch" }, h.root() / "stderr"))
    {
        // One answer means start-up is over and the event loop runs.
        child->write_line("get_default_export_dir");
        auto answer = child->read_line();
        // A missing line and an error answer both count as a failed start; throwing here stops the
        // test before it uses the pid or sends anything more.
        if (!answer || !answer->starts_with("{\"ok\":"))
            throw std::runtime_error("the driver did not answer");
    }
    // Reads the file afresh on each call, so it can be used while the child still runs as well as
    // after its exit.
    std::string log() const { return qt::read_file(log_dir(home) / "quarnel.log"); }
};

} // namespace

TEST(ProcessLife, StartAndStopSweepStaleFoldersAndKeepTheRootPrivate)
{
    qt::TempHome home;
    fs::path root = prepared_root();
    fs::path outside = home.tmp() / "outside";
    make_dir_with_file(outside);
    // The test process is alive throughout, so a folder bearing its pid belongs to a running
    // process and must survive the child's start and exit.
    const std::string live = decrypted_name(::getpid(), "live");
    // Neither 0 nor "abc" names a running process, so both folders count as stale. They are the
    // two in the "Swept 2" record below; the link is not counted there.
    make_dir_with_file(root / "kqz_decrypted_pid_0_x");
    make_dir_with_file(root / "kqz_decrypted_pid_abc");
    make_dir_with_file(root / live);
    fs::create_directory_symlink(outside, root / "link_to_outside");

    auto r = invoke({ "get_default_export_dir" });
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_FALSE(fs::exists(root / "kqz_decrypted_pid_0_x"));
    EXPECT_FALSE(fs::exists(root / "kqz_decrypted_pid_abc"));
    // Asks about the link itself; a plain exists(path) would follow it to the outside folder. The
    // payload check on the next line then shows that the removal did not go through the link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link_to_outside")));
    EXPECT_EQ(qt::read_file(outside / "payload.bin"), "decrypted bytes");
    EXPECT_EQ(qt::read_file(root / live / "payload.bin"), "decrypted bytes");
    struct stat info { };
    // lstat does not follow links, so a link standing in for the root would fail the directory
    // check.
    ASSERT_EQ(::lstat(root.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask keeps the setuid, setgid and sticky bits too, so the mode must be exactly 0700 with
    // none of them set.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    // The sweep ran before the log files existed; its record still reaches them.
    EXPECT_NE(
        qt::read_file(log_dir(home) / "quarnel.log").find("Swept 2 stale scratch directories on startup"),
        std::string::npos);
}

// Plants a stale-looking folder in a root that is either a link or owned by another user, then
// checks that the program still answers and leaves the folder alone.
TEST(ProcessLife, ARootSomeoneElseControlsIsNeitherSweptNorUsed)
{
    qt::TempHome home;
    fs::path root = home.runtime() / "kqz_scratch";
    fs::path target = home.tmp() / "target";
    struct Case {
        const char* name;
        bool link;
        bool needs_root;
    };
    const Case cases[] = { { "Link", true, false }, { "AnotherOwner", false, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a directory to another user takes root, so an ordinary user runs the Link case
        // alone.
        if (c.needs_root && ::getuid() != 0) continue;
        std::error_code ignored;
        // Clears what the previous case left. remove_all deletes a link without following it, so
        // the target needs its own call.
        fs::remove_all(root, ignored);
        fs::remove_all(target, ignored);
        if (c.link) {
            make_dir_with_file(target / "kqz_decrypted_pid_0_x");
            // The target gets the private mode the root should have, which leaves the link as the
            // only ground for refusing it. The other case does the same, so that only the owner is
            // wrong.
            fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
            fs::create_directory_symlink(target, root);
        } else {
            make_dir_with_file(root / "kqz_decrypted_pid_0_x");
            fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
            ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
        }
        auto r = invoke({ "get_default_export_dir" });
        EXPECT_EQ(r.exit_status, 0) << r.err;
        fs::path stale = (c.link ? target : root) / "kqz_decrypted_pid_0_x" / "payload.bin";
        EXPECT_EQ(qt::read_file(stale), "decrypted bytes");
        // The program must not have swapped the link for a directory of its own, nor the directory
        // for a link.
        EXPECT_EQ(fs::is_symlink(root), c.link);
    }
}

TEST(ProcessLife, BothLogFilesGetLinesInTheRecordFormat)
{
    qt::TempHome home;
    auto r = invoke({ "get_default_export_dir" });
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Standard output carries the answer alone; the console's log lines go to standard error.
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
    EXPECT_NE(r.err.find("[quarnel_lib][INFO] Quarnel 0.1.2 starting"), std::string::npos) << r.err;
    for (const char* name : { "Quarnel.log", "quarnel.log" }) {
        SCOPED_TRACE(name);
        auto lines = lines_of(qt::read_file(log_dir(home) / name));
        // Start and exit each write a record, so two lines is the least possible. The assertion
        // also guards front() and back(), which are undefined on an empty vector.
        ASSERT_GE(lines.size(), 2u);
        for (const auto& line : lines)
            EXPECT_TRUE(RE2::FullMatch(line, record_line)) << line;
        EXPECT_NE(
            lines.front().find("[quarnel_lib][INFO] Quarnel 0.1.2 starting (process "), std::string::npos);
        // The exit record must be the very last line, so anything logged after it fails here.
        EXPECT_NE(lines.back().find("[quarnel_lib][INFO] exiting with status 0"), std::string::npos);
    }
}

TEST(ProcessLife, AFullLogFileIsRotatedAtStart)
{
    qt::TempHome home;
    fs::path dir = log_dir(home);
    // 4,999,999 characters and a newline make exactly 5,000,000 bytes.
    const std::string full = std::string(4'999'999, 'x') + "\n";
    qt::write_file(dir / "quarnel.log", full);
    // Six old files and the one rotated now make seven. Five stay, so the two with the oldest
    // stamps, January 1 and 2, must go, while 3 to 6 remain beside the new one.
    for (int day = 1; day <= 6; ++day)
        qt::write_file(dir / fmt::format("quarnel_2020-01-0{}_00-00-00.log", day), "old");
    qt::write_file(dir / "Quarnel.log", "a short earlier line\n");

    auto r = invoke({ "get_default_export_dir" });
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const RE2 rotated_name(R"(quarnel_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)");
    std::vector<std::string> rotated;
    std::string full_one;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (!RE2::FullMatch(name, rotated_name)) continue;
        rotated.push_back(name);
        // The planted old files hold three bytes each, so size alone picks out the file that was
        // full.
        if (fs::file_size(entry.path()) == full.size()) full_one = name;
    }
    EXPECT_EQ(rotated.size(), 5u);
    EXPECT_FALSE(full_one.empty()) << "the full file was not rotated";
    EXPECT_EQ(qt::read_file(dir / full_one), full);
    EXPECT_FALSE(fs::exists(dir / "quarnel_2020-01-01_00-00-00.log"));
    EXPECT_FALSE(fs::exists(dir / "quarnel_2020-01-02_00-00-00.log"));
    // Holds only this run's few records, which shows that logging began again in an empty file.
    EXPECT_LT(fs::file_size(dir / "quarnel.log"), 10'000u);
    // The other file was far from full and carries on.
    EXPECT_TRUE(qt::read_file(dir / "Quarnel.log").starts_with("a short earlier line\n"));
}

TEST(ProcessLife, APanicWhileBuildingTheContextEndsWithStatus101)
{
#ifndef QUARNEL_TEST_HOOKS
    GTEST_SKIP() << "needs the test hooks";
#endif
    qt::TempHome home;
    home.set_env("QUARNEL_TEST_PANIC_IN_CONTEXT", "1");
    // Both programs share one home. Neither may create the log, so the check at the end of the
    // first pass also keeps the second one meaningful.
    for (const char* program : { "quarnel-invoke", "quarnel" }) {
        SCOPED_TRACE(program);
        auto r = qt::run_program(qt::built_program(program), { "get_default_export_dir" });
        EXPECT_EQ(r.exit_status, 101);
        // The command was given but never ran, so no answer may appear.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("panic on thread Some(\"app-context\"): panicked at "), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("\ntest panic while building the application context\n"), std::string::npos);
        EXPECT_NE(
            r.err.find("quarnel: creating the generated application context panicked\n"), std::string::npos);
        // The shell never started: no log files.
        EXPECT_FALSE(fs::exists(log_dir(home) / "quarnel.log"));
    }
}

TEST(ProcessLife, APanicOnTheMainThreadCleansUpAndEndsTheProcess)
{
#ifndef QUARNEL_TEST_HOOKS
    GTEST_SKIP() << "needs the test hooks";
#endif
    qt::TempHome home;
    fs::path root = prepared_root();
    fs::path outside = home.tmp() / "outside";
    make_dir_with_file(outside);
    Driver driver(home);
    // Taken while the child runs, because the folder names are still needed after wait().
    const pid_t pid = driver.child->pid();
    make_dir_with_file(root / decrypted_name(pid, "a"));
    make_dir_with_file(root / decrypted_name(pid, "b"));
    make_dir_with_file(root / decrypted_name(::getpid(), "other"));
    // Carries the child's own pid, yet the exit clean-up must leave it in place, unlike the
    // start-up sweep, which removes a link from the root.
    fs::create_directory_symlink(outside, root / decrypted_name(pid, "link"));

    // No answer follows this line, so the test goes straight to waiting for the exit.
    driver.child->write_line(":panic-main");
    EXPECT_EQ(driver.child->wait(), 101);
    EXPECT_FALSE(fs::exists(root / decrypted_name(pid, "a")));
    EXPECT_FALSE(fs::exists(root / decrypted_name(pid, "b")));
    EXPECT_TRUE(fs::exists(root / decrypted_name(::getpid(), "other")));
    EXPECT_TRUE(fs::is_symlink(root / decrypted_name(pid, "link")));
    EXPECT_EQ(qt::read_file(outside / "payload.bin"), "decrypted bytes");
    EXPECT_TRUE(RE2::PartialMatch(driver.log(),
        R"(\]\[quarnel_lib\]\[ERROR\] panic on thread Some\("main"\): panicked at [^\n]*/tools/quarnel-invoke/main\.cpp:\d+:\d+:\ntest panic on the main thread\n)"))
        << driver.log();
    // The previous handler's report on standard error comes last.
    EXPECT_NE(qt::read_file(home.root() / "stderr").find("thread 'main' panicked at "), std::string::npos);
}

TEST(ProcessLife, APanicOnAWorkerLeavesTheDecryptedFoldersUntilExit)
{
#ifndef QUARNEL_TEST_HOOKS
    GTEST_SKIP() << "needs the test hooks";
#endif
    qt::TempHome home;
    fs::path root = prepared_root();
    Driver driver(home);
    const fs::path own = root / decrypted_name(driver.child->pid(), "a");
    make_dir_with_file(own);

    driver.child->write_line(":panic-worker");
    EXPECT_EQ(driver.child->read_line(), "{\"ok\":null}");
    // The process is still running here, so the record must already be in the file by the time the
    // worker's answer arrives.
    EXPECT_TRUE(RE2::PartialMatch(driver.log(),
        R"(\]\[quarnel_lib\]\[ERROR\] panic on thread Some\("quarnel-worker"\): panicked at [^\n]*:\d+:\d+:\ntest panic on a worker\n)"))
        << driver.log();
    EXPECT_EQ(qt::read_file(own / "payload.bin"), "decrypted bytes");

    // A command still runs after it, and the exit clean-up then removes the folder.
    driver.child->write_line("get_default_export_dir");
    // value_or turns a missing answer into an empty string, which fails the expectation instead of
    // reading an empty optional.
    EXPECT_TRUE(driver.child->read_line().value_or("").starts_with("{\"ok\":"));
    // Ending the input is the ordinary way out and gives status 0, so the folder's removal is the
    // work of a normal exit.
    driver.child->close_input();
    EXPECT_EQ(driver.child->wait(), 0);
    EXPECT_FALSE(fs::exists(own));
}

TEST(ProcessLife, QuitSignalsEndTheLoopAndRunTheCleanUp)
{
    struct Case {
        const char* name;
        int signal_number;
        const char* record;
    };
    const Case cases[] = {
        { "SIGTERM", SIGTERM, "received Terminated; quitting" },
        { "SIGINT", SIGINT, "received Interrupt; quitting" },
        { "SIGHUP", SIGHUP, "received Hangup; quitting" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qt::TempHome home;
        fs::path root = prepared_root();
        Driver driver(home);
        const fs::path own = root / decrypted_name(driver.child->pid(), "a");
        make_dir_with_file(own);
        driver.child->send_signal(c.signal_number);
        // Follows the shell convention of 128 plus the signal number: 143 for SIGTERM, 130 for
        // SIGINT and 129 for SIGHUP. The log must record the same number.
        EXPECT_EQ(driver.child->wait(), 128 + c.signal_number);
        EXPECT_FALSE(fs::exists(own));
        EXPECT_NE(driver.log().find(c.record), std::string::npos) << driver.log();
        EXPECT_NE(driver.log().find(fmt::format("exiting with status {}", 128 + c.signal_number)),
            std::string::npos);
    }
}

// The application's window needs a display (its run with one is a test of the
// shell); without one, it runs the same start-up, says so in one line and
// ends through the exit clean-up with a plain failure, not a panic.
TEST(ProcessLife, TheApplicationWithoutADisplaySaysSoAndCleansUp)
{
    struct Case {
        // No value means the variable is unset for the program, not set to an empty string.
        std::optional<std::string> display;
        std::string line;
    };
    const Case cases[] = {
        { std::nullopt,
            "Quarnel needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is set." },
        // No X server listens on a display of that number.
        { ":4021",
            "Quarnel needs a graphical display, and the display (DISPLAY=:4021) refused the connection." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        qt::TempHome home;
        home.set_env("DISPLAY", c.display);
        // Removed in both cases, so a Wayland session on the tester's machine cannot supply a
        // display.
        home.set_env("WAYLAND_DISPLAY", std::nullopt);
        fs::path root = prepared_root();
        // Its removal shows that the sweep runs even though no window can open.
        make_dir_with_file(root / "kqz_decrypted_pid_0_x");
        auto r = qt::run_program(qt::built_program("quarnel"), {});
        EXPECT_EQ(r.exit_status, 1) << r.err;
        // The line alone on the terminal: no log line before or after it.
        EXPECT_EQ(r.err, c.line + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(root / "kqz_decrypted_pid_0_x"));
        auto log = qt::read_file(log_dir(home) / "Quarnel.log");
        EXPECT_NE(log.find("[quarnel_lib][INFO] Quarnel 0.1.2 starting"), std::string::npos) << log;
        // The text shown on the terminal must also reach the log, as an ERROR record ending right
        // after it.
        EXPECT_NE(log.find("[quarnel_lib][ERROR] " + c.line + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("panic"), std::string::npos) << log;
        EXPECT_NE(log.find("exiting with status 1"), std::string::npos) << log;
    }
}
