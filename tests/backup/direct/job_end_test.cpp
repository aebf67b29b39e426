// What a direct backup refuses before it starts, and how the end of a job is
// read: the engine's last lines, runaway lines, and whether the folder left
// behind is this job's verified backup.
#include "backup/catalog/backup_locations.h"
#include "backup/direct/backup_driver.h"
#include "backup/direct/completion_waiters.h"
#include "backup/direct/direct_backup_job.h"
#include "backup_builder.h"
#include "details_test_support.h"
#include "direct_test_support.h"
#include "platform/process.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::backup::direct;
using namespace quarnel::direct_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;
namespace bt = quarnel::backup_test;

namespace {

// The set-up shared by tests that go through the whole driver. Its start takes folder and device
// for each call, since the tests here vary the folder or name a device that is not attached.
struct Job {
    explicit Job(const nlohmann::json& scenario)
        : sim(qt::sim_devices({ qt::device_spec(udid) }))
        , engine(sim.home().root() / "tool", scenario)
        , test(make_environment(engine))
    {
        // Emptied at both ends of the object's life, so that a job left over from one test cannot
        // make the next start be refused or counted as attached.
        clear_job_slot(state());
    }
    ~Job() { clear_job_slot(state()); }

    DirectBackupState& state() { return log.app()->services().direct_backup(); }
    Result<std::string> start(const std::string& folder, const std::optional<std::string>& device)
    {
        return start_backup_of(log.app(), folder, device, test.environment);
    }
    // Waits first and then looks: null means that no progress came or that the last event is not a
    // final one. Callers check for null before they read a field.
    nlohmann::ordered_json final_event()
    {
        auto progress = progress_of(log.wait_for_final());
        if (progress.empty() || !progress.back()["isFinished"].get<bool>()) return nullptr;
        return progress.back();
    }

    // The members below are built from those above: sim needs udid, target and engine need sim's
    // home, test needs engine.
    std::string udid = unique_udid();
    qt::SimHome sim;
    fs::path target = sim.home().root() / "target";
    StandinEngine engine;
    TestEnvironment test;
    EventLog log;
};

// check_backup_target in a child process after `prepare` (which returns
// false when the child cannot be set up): as another user (the test runs as
// root, who may write anywhere but on a read-only volume), or in a mount
// namespace of its own.
std::string check_in_child(const std::string& folder, const std::function<bool()>& prepare)
{
    // The child's answer is a text, which an exit status cannot carry, so it comes back through a
    // pipe.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    // The change of user or mount namespace cannot be undone in general, so it is made in a
    // process that exists only for this one check.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // Stands unless something goes wrong, so "allowed" means that the check was really made
        // and passed. The child leaves by _exit, which runs no destructors or exit handlers: it
        // holds a copy of the test's objects, and cleaning them up would remove the parent's
        // folders.
        std::string text = "allowed";
        if (!prepare())
            text = "not prepared";
        else if (auto checked = check_backup_target(folder); !checked)
            text = checked.error().text();
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now. With it open, read would wait for ever after
    // the child is gone instead of returning 0.
    std::string text;
    char buffer[512];
    ssize_t n;
    // Reads to the end before waitpid, so that a child blocked on a full pipe cannot keep both
    // processes waiting for each other.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return text;
}

std::string check_as_nobody(const std::string& folder)
{
    // The group goes first, because after the user id is given up there is no right left to change
    // it. All three ids are set each time, so no saved root id remains to go back to.
    return check_in_child(folder,
        [] { return ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0; });
}

} // namespace

TEST(DirectBackupTarget, RefusesWhatCannotHoldABackupBeforeAnythingIsMade)
{
    // The attached device and working engine leave the folder as the only thing that can be
    // refused.
    Job job(nlohmann::json { { "scenario", "success" } });
    fs::create_directories(job.target);
    fs::path file = job.target / "a-file";
    bt::write_text(file, "x");
    fs::path pipe = job.target / "a-pipe";
    // Opening a named pipe for reading would block while nobody writes to it, so the check has to
    // recognise one by its type.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string folder;
        std::string error;
    };
    // The length 5 in "Nul" is needed, since a string made from the bare literal would stop at the
    // NUL and be empty. "//." shows that the root is recognised in other spellings. "ThroughAFile"
    // names the file in the way, not the path below it that was asked for.
    const Case cases[] = {
        { "Nul", job.target.string() + std::string("\0evil", 5),
            "KQZ::BACKUP_TARGET_CREATE_FAILED::the folder name holds a NUL character" },
        { "Root", "/",
            "KQZ::BACKUP_TARGET_CREATE_FAILED::the root folder / cannot hold a backup: choose a "
            "folder inside it" },
        { "RootSpelledOtherwise", "//.",
            "KQZ::BACKUP_TARGET_CREATE_FAILED::the root folder / cannot hold a backup: choose a folder "
            "inside it" },
        { "DeviceNode", "/dev/null",
            "KQZ::BACKUP_TARGET_CREATE_FAILED::/dev/null is a device, not a folder" },
        { "RegularFile", file.string(),
            "KQZ::BACKUP_TARGET_CREATE_FAILED::" + file.string() + " is a file, not a folder" },
        { "ThroughAFile", (file / "below").string(),
            "KQZ::BACKUP_TARGET_CREATE_FAILED::" + file.string() + " is a file, not a folder" },
        { "NamedPipe", pipe.string(),
            "KQZ::BACKUP_TARGET_CREATE_FAILED::" + pipe.string() + " is a special file, not a folder" },
    };
    // Compared before and after, because the registry may already hold entries that have nothing
    // to do with this test.
    auto registered_before = backup::catalog::read_backup_locations();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = job.start(c.folder, job.udid);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), c.error);
    }
    EXPECT_EQ(backup::catalog::read_backup_locations(), registered_before);
    // The parent of a-file is the target folder, which does exist, so a marker written before the
    // refusal would be found here.
    EXPECT_FALSE(fs::exists(file.parent_path() / ".metadata_never_index"));
    EXPECT_FALSE(fs::exists(job.engine.dir() / "invocation.json"));
    EXPECT_FALSE(active_backup_target_dir(job.state()));
}

TEST(DirectBackupTarget, RefusesAFolderThisUserCannotWrite)
{
    Job job(nlohmann::json { { "scenario", "success" } });
    fs::path locked = job.sim.home().root() / "locked";
    fs::create_directories(locked);
    // The other user has to be able to pass through the home folder. Otherwise the check would
    // fail on the way and not at the locked folder.
    fs::permissions(
        job.sim.home().root(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    // Mode 0755: anyone may list and enter the folder, but only its owner may write, so reading it
    // successfully must not be taken as a permission to write.
    fs::permissions(locked,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
            | fs::perms::others_exec);
    // Root may write whatever the mode bits say, so the refusal can only be seen as another user.
    // An ordinary user owns the folder and loses the write bit instead.
    if (::geteuid() == 0) {
        EXPECT_EQ(check_as_nobody(locked.string()),
            "KQZ::TARGET_NOT_WRITABLE::" + locked.string() + ": this user may not write into the folder");
        // The folder asked for does not exist yet, so the nearest existing one decides and is the
        // one named. The code is the one for a folder that cannot be made, not the one for a
        // folder that cannot be written.
        EXPECT_EQ(check_as_nobody((locked / "new").string()),
            "KQZ::BACKUP_TARGET_CREATE_FAILED::" + locked.string()
                + ": this user may not write into the folder");
    } else {
        fs::permissions(locked, fs::perms::owner_write, fs::perm_options::remove);
        auto refused = job.start(locked.string(), job.udid);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(),
            "KQZ::TARGET_NOT_WRITABLE::" + locked.string() + ": this user may not write into the folder");
        // Given back before the home folder is cleaned up.
        fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);
    }
}

TEST(DirectBackupTarget, RefusesAReadOnlyVolume)
{
    // No device or engine is needed, since only check_backup_target is called and no backup is
    // started.
    qt::TempHome home;
    fs::path mount_point = home.root() / "read-only";
    fs::create_directories(mount_point);
    auto on_read_only_volume = [&] {
        // A user namespace too when not root, so that the mount is allowed.
        int flags = CLONE_NEWNS | (::geteuid() == 0 ? 0 : CLONE_NEWUSER);
        // The order is fixed: first a mount namespace of its own, then everything in it made
        // private, then the new mount. Without the middle step the read-only volume could spread
        // to the rest of the system; this way it disappears with the child.
        return ::unshare(flags) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && ::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    };
    std::string text = check_in_child(mount_point.string(), on_read_only_volume);
    // Some containers forbid new namespaces. That says nothing about the check, so the test is
    // skipped; it has to be asked before the comparison, which would report a failure.
    if (text == "not prepared") GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(text,
        "KQZ::TARGET_NOT_WRITABLE::" + mount_point.string() + ": the folder is on a read-only file system");
}

// The device is looked at before the folder is made: a start for a device that is not there leaves
// no empty target behind.
TEST(DirectBackupTarget, AnUnattachedDeviceIsUnreachable)
{
    Job job(nlohmann::json { { "scenario", "success" } });
    auto refused = job.start(job.target.string(), unique_udid());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "KQZ::DEVICE_UNREACHABLE::pairing");
    EXPECT_FALSE(fs::exists(job.target));
}

TEST(DirectBackupEnd, ReadsTheLastLinesUntilThePipesEnd)
{
    // The engine is gone at once; its last line comes half a second later
    // through a pipe that a child of its own still holds.
    Job job(nlohmann::json { { "scenario", "late_output" } });
    // The engine's exit alone must not end the reading. A job that stopped there would miss the
    // one line that gives the failure its code.
    ASSERT_TRUE(job.start(job.target.string(), job.udid));
    auto done = job.final_event();
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["statusMessage"], "Backup failed");
    EXPECT_EQ(done["error"], "KQZ::DEVICE_UNREACHABLE::ERROR: Could not connect to lockdownd, error code -3");
}

TEST(DirectBackupEnd, ARunawayLineIsCutAndSentOnce)
{
    // 8 << 20 is 8,388,608 bytes of filler; with the seven of "ERROR: " the line has 8,388,615.
    // Less the 4096 that are kept, 8,384,519 are reported as cut.
    Job job(nlohmann::json { { "scenario", "long_line" }, { "line_bytes", 8 << 20 } });
    ASSERT_TRUE(job.start(job.target.string(), job.udid));
    auto done = job.final_event();
    ASSERT_FALSE(done.is_null());
    std::string error = done["error"];
    // Sizes are in bytes, and the ellipsis takes three of them in UTF-8, so the length of the mark
    // is taken from the string and not counted by hand.
    EXPECT_EQ(error.size(), 4096u + std::string(" [… 8384519 bytes cut]").size());
    EXPECT_TRUE(error.starts_with("ERROR: xxx"));
    EXPECT_TRUE(error.ends_with(" [… 8384519 bytes cut]"));
    // Adds up all payloads of the job. Sixteen copies of the 4 KiB line would already exceed 64
    // KiB, so a line repeated with each progress event of a longer job would show here.
    std::size_t sent = 0;
    for (const auto& event : job.log.events())
        sent += event.payload.dump().size();
    EXPECT_LT(sent, 64u * 1024u);
}

TEST(DirectBackupEnd, AnErrorLineGoesOutInOneEvent)
{
    Job job(nlohmann::json { { "scenario", "slow" }, { "step", 0.01 } });
    ASSERT_TRUE(job.start(job.target.string(), job.udid));
    // Counts the events that carry the line, and those that come after the first of them without
    // it. Events before the line count for neither.
    auto seen = [&](const std::vector<Event>& events) {
        std::size_t with_line = 0, after = 0;
        for (const auto& payload : progress_of(events)) {
            std::string message = payload["statusMessage"];
            if (message.starts_with("Could not remove"))
                ++with_line;
            else if (with_line)
                ++after;
        }
        return std::pair(with_line, after);
    };
    // Waits for three later events and not just for the line itself, so that the job has had
    // several chances to send it again before the count of one is checked.
    auto events = job.log.wait_until([&](const std::vector<Event>& e) { return seen(e).second >= 3; }, 20s);
    EXPECT_EQ(seen(events).first, 1u);
    EXPECT_GE(seen(events).second, 3u);
    // The slow engine would go on, so the test ends it. The line recorded earlier must not turn
    // this into a failure either.
    ASSERT_TRUE(cancel_direct_backup(job.state(), job.test.environment->clock));
    auto done = job.final_event();
    ASSERT_FALSE(done.is_null());
    // The engine's "Exiting..." and "Backup Aborted." after the user's stop: a cancel.
    EXPECT_EQ(done["statusMessage"], "Backup cancelled");
    EXPECT_EQ(done["error"], "USER_CANCELLED");
}

TEST(DirectBackupEnd, ADeviceGoneLongerThanTheGraceEndsTheJob)
{
    const std::string lost = "KQZ::DEVICE_UNREACHABLE::device disconnected";
    struct Case {
        const char* name;
        nlohmann::json scenario;
        int missing_checks; // checks in a row that find the device gone; -1: for good
        const char* message;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        // usbmuxd lists the device again within the grace: the backup goes on.
        { "BriefAbsence",
            { { "scenario", "success" }, { "files", 40 }, { "file_bytes", 1000 }, { "step", 0.1 } }, 2,
            "Backup completed", std::nullopt },
        { "Unplugged", { { "scenario", "slow" }, { "step", 0.01 } }, -1, "Backup failed", lost },
        // An engine deaf to SIGTERM is killed, as a cancelled one is.
        { "UnpluggedDeafEngine", { { "scenario", "stubborn" }, { "step", 0.01 } }, -1, "Backup failed",
            lost },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Job job(c.scenario);
        // A slower clock than the other jobs': the brief absence must stay
        // within the grace on a loaded machine.
        auto environment = std::make_shared<BackupEnvironment>(*make_environment(job.engine, 2).environment);
        // Atomic because the job's threads call the function while the test reads the count, and
        // shared because the environment may outlive this pass of the loop.
        auto checks = std::make_shared<std::atomic<int>>(0);
        // With missing at 2, checks 1 and 2 answer false and check 3 onward true. With -1 the
        // first half of the condition fails, and the device stays gone.
        environment->device_listed = [checks, missing = c.missing_checks](const std::optional<std::string>&) {
            int check = checks->fetch_add(1) + 1;
            return missing >= 0 && check > missing;
        };
        ASSERT_TRUE(start_backup_of(job.log.app(), job.target.string(), job.udid, environment));
        // Taken while the job is running, since the slot is empty after the end and there would be
        // no job left to ask. The lock is needed because the job's threads use the same slot.
        auto engine = [&] {
            auto guard = job.state().slot.mutex.lock();
            return job.state().slot.job->engine;
        }();
        auto done = job.final_event();
        ASSERT_FALSE(done.is_null());
        EXPECT_EQ(done["statusMessage"], c.message) << done.dump();
        // A JSON null cannot be converted to a string, so it is mapped to an empty optional first.
        EXPECT_EQ(
            done["error"].is_null() ? std::nullopt : std::optional<std::string>(done["error"]), c.error);
        // Checked through the copy taken earlier: when the final event is out, the engine has to
        // be gone as well, also the one that ignores SIGTERM.
        EXPECT_FALSE(engine->is_running());
        EXPECT_EQ(active_backup_target_dir(job.state()), std::nullopt);
        if (c.missing_checks >= 0) {
            // Shows that the device was asked about after its absence of two checks. Without this
            // the row would also pass if the backup had finished before the absence was over.
            EXPECT_GT(checks->load(), c.missing_checks);
        }
    }
}

TEST(DirectBackupEnd, AnAdoptedEngineKilledOverAnOlderBackupIsNoCompletion)
{
    Job job(nlohmann::json { { "scenario", "success" } });
    // This engine waits to be told to finish, and here it never is, so whatever the folder holds
    // cannot be its completed work.
    auto orphan = orphan_engine(job.sim.home().root());
    fs::path own_target = job.target;
    auto child = QZ_MUST(start_outside_job(orphan, job.udid, own_target));
    // The folder holds a finished backup of an earlier day.
    fs::path folder = own_target / job.udid;
    // A complete backup that would pass every check of its content, so only its age can give it
    // away.
    bt::write_backup(folder, bt::FakeBackup {});
    // Thirty hours puts both files well before the start of the adopted engine. The times have to
    // be set after the writing, which would renew them.
    auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(folder / "Status.plist", long_ago);
    fs::last_write_time(folder / "Manifest.db", long_ago);

    // The answer proves that the engine was adopted. If the driver had launched its own, the kill
    // below would hit a process it does not follow.
    ASSERT_EQ(job.start(job.target.string(), job.udid).value_or(""), "attached to running backup");
    ::kill(child.process->pid(), SIGKILL);
    auto done = job.final_event();
    ASSERT_FALSE(done.is_null());
    // The end of the process is noticed, but the folder decides the outcome. The old Status.plist
    // turns it into a failure, and no path is offered, although a readable backup lies there.
    EXPECT_EQ(done["statusMessage"], "Backup folder could not be verified");
    EXPECT_EQ(done["error"],
        "KQZ::BACKUP_NOT_VERIFIED::" + folder.string() + ": Status.plist was not written by this backup");
    EXPECT_TRUE(done["backupPath"].is_null());
    (void)child.process->wait_child();
}

TEST(BackupVerification, AFinishedFolderMustReadAsABackupWrittenNow)
{
    // A folder of its own for each run, so tests running side by side do not write into each
    // other's backups.
    const fs::path root = fs::temp_directory_path() / ("verify-" + unique_udid());
    // Taken before the folders are written and later passed as the start of the backup, so an
    // untouched Status.plist counts as written by it.
    auto now = fs::file_time_type::clock::now();
    // backup says what is written, spoil what is damaged afterwards; a null spoil leaves it alone.
    // No reason means that the folder has to be accepted.
    struct Case {
        const char* name;
        bt::FakeBackup backup;
        std::function<void(const fs::path&)> spoil;
        std::optional<std::string> reason;
    };
    // "OlderStatus" is five minutes too old though its content is in order. In "NoFilesTable" the
    // database is an empty file, which SQLite opens as a database without tables, so the fault is
    // found in the schema and not on opening.
    const Case cases[] = {
        { "Complete", {}, nullptr, std::nullopt },
        { "Encrypted", bt::with([](bt::FakeBackup& b) { b.encrypted = true; }), nullptr, std::nullopt },
        { "OlderStatus", {},
            [&](const fs::path& f) {
                fs::last_write_time(f / "Status.plist", now - std::chrono::minutes(5));
            },
            "Status.plist was not written by this backup" },
        { "InfoUnparsable", {}, [](const fs::path& f) { bt::write_text(f / "Info.plist", "<plist><dict>"); },
            "Info.plist: " },
        { "ManifestPlistMissing", bt::with([](bt::FakeBackup& b) { b.manifest_plist = false; }), nullptr,
            "Manifest.plist missing" },
        { "ManifestPlistUnparsable", {},
            [](const fs::path& f) { bt::write_text(f / "Manifest.plist", "not a plist"); },
            "Manifest.plist: " },
        { "NoFilesTable", {}, [](const fs::path& f) { bt::write_text(f / "Manifest.db", ""); },
            "Manifest.db Files table has unexpected schema" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = root / c.name;
        bt::write_backup(folder, c.backup);
        // Has to follow the writing, which would replace the damaged file with a good one.
        if (c.spoil) c.spoil(folder);
        auto reason = verify_finished_backup(folder, now);
        if (!c.reason) {
            EXPECT_EQ(reason, std::nullopt);
            // Leaves before the reason is read, as an accepted folder has none.
            continue;
        }
        ASSERT_TRUE(reason);
        // Only the beginning is compared, because for a file that cannot be parsed the parser's
        // own words follow the name.
        EXPECT_TRUE(reason->starts_with(*c.reason)) << *reason;
    }
    fs::remove_all(root);
}
