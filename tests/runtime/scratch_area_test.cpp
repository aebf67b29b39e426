// The scratch root, its owner parsers and the stale sweep.
#include "runtime/scratch_area.h"

#include "temp_home.h"

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::runtime;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// A process ID that no process can have: above the kernel's limit, yet a
// valid pid_t.
std::uint32_t impossible_pid()
{
    std::ifstream in("/proc/sys/kernel/pid_max");
    std::uint32_t pid_max = 0;
    in >> pid_max;
    return pid_max + 1;
}

std::string own_pid()
{
    return std::to_string(::getpid());
}

void make_dir_with_file(const fs::path& dir)
{
    fs::create_directories(dir);
    qt::write_file(dir / "payload.bin", "decrypted bytes");
}

} // namespace

TEST(ScratchNames, ParsesTheOwnerFromAFolderName)
{
    // The number runs from the prefix to the next underscore or the end of the name. One leading
    // plus and leading zeros are accepted; a blank, a minus or a letter gives none. 4294967295 is
    // the last value that fits 32 bits, and 4294967296 must give none: wrapped to 32 bits it would
    // read as 0.
    struct Case {
        const char* name;
        std::optional<std::uint32_t> pid;
    };
    const Case cases[] = {
        { "kqz_decrypted_pid_4242_x", 4242 },
        { "kqz_decrypted_pid_4242", 4242 },
        { "kqz_decrypted_pid_+7_a", 7 },
        { "kqz_decrypted_pid_007_a", 7 },
        { "kqz_decrypted_pid_0_x", 0 },
        { "kqz_decrypted_pid_4294967295_x", 4294967295u },
        { "kqz_decrypted_pid_4294967296_x", std::nullopt },
        { "kqz_decrypted_pid_99999999999_x", std::nullopt },
        { "kqz_decrypted_pid__a", std::nullopt },
        { "kqz_decrypted_pid_12a_b", std::nullopt },
        { "kqz_decrypted_pid_", std::nullopt },
        { "kqz_decrypted_pid_+", std::nullopt },
        { "kqz_decrypted_pid_+_x", std::nullopt },
        { "kqz_decrypted_pid_++7", std::nullopt },
        { "kqz_decrypted_pid_-5_x", std::nullopt },
        { "kqz_decrypted_pid_-", std::nullopt },
        { "kqz_decrypted_pid_ 7_x", std::nullopt },
        { "kqz_decrypted_pid_\xd9\xa3_x", std::nullopt }, // ARABIC-INDIC DIGIT THREE
        { "kqz_decrypted_pi", std::nullopt },
        { "KQZ_DECRYPTED_PID_1_x", std::nullopt },
        { "xkqz_decrypted_pid_1_x", std::nullopt },
        { "kqz_diagnostics_staging_1", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_decrypted_dir_pid(c.name), c.pid);
    }
}

TEST(ScratchNames, ReadsThePidMarker)
{
    qt::TempHome home;
    struct Case {
        const char* name;
        std::optional<std::string> marker; // none: no marker file
        std::optional<std::uint32_t> pid;
    };
    // White space around the number is trimmed, Unicode blanks included, but not between digits.
    // Oversized would read as 42 once trimmed, so its none comes from a limit on the marker's
    // length. Some byte strings are split in two because a hex escape takes in every hex digit
    // that follows it: \xa0 and 4242 in one literal would be a single escape.
    const Case cases[] = {
        { "BlankNumberLineBreak", " 4242\n", 4242 },
        { "Bare", "4242", 4242 },
        { "PlusAndWhiteSpace", "\t+7 \r\n", 7 },
        { "UnicodeWhiteSpace",
            "\xc2\xa0"
            "4242\xe3\x80\x80",
            4242 }, // NO-BREAK SPACE, IDEOGRAPHIC SPACE
        { "Empty", "", std::nullopt },
        { "OnlyBlanks", "  \n", std::nullopt },
        { "Negative", "-1", std::nullopt },
        { "TwoNumbers", "42 42", std::nullopt },
        { "Beyond32Bits", "4294967296", std::nullopt },
        { "NotUtf8",
            "\xff"
            "42",
            std::nullopt },
        { "Oversized", std::string(5000, ' ') + "42", std::nullopt },
        { "Missing", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = home.tmp() / c.name;
        fs::create_directories(folder);
        if (c.marker) qt::write_file(folder / ".pid", *c.marker);
        EXPECT_EQ(read_pid_marker(folder), c.pid);
    }

    // A marker that is a folder or a FIFO gives none, and the FIFO does not
    // block the reader.
    fs::create_directories(home.tmp() / "dir_marker/.pid");
    EXPECT_EQ(read_pid_marker(home.tmp() / "dir_marker"), std::nullopt);
    fs::create_directories(home.tmp() / "fifo_marker");
    // Nothing opens the other end of this FIFO, so a plain blocking open for reading would wait
    // here forever.
    ASSERT_EQ(::mkfifo((home.tmp() / "fifo_marker/.pid").c_str(), 0600), 0);
    EXPECT_EQ(read_pid_marker(home.tmp() / "fifo_marker"), std::nullopt);
}

TEST(ScratchProcesses, TellsWhetherAProcessRuns)
{
    struct Case {
        const char* name;
        std::uint32_t pid;
        bool alive;
    };
    // To kill(), 0 stands for the calling process's own group, which exists, so 0 needs an answer
    // of its own. 2147483648 is one more than the largest pid_t and would become its lowest
    // negative value when cast.
    const Case cases[] = {
        { "Zero", 0, false },
        { "ThisProcess", static_cast<std::uint32_t>(::getpid()), true },
        { "Init", 1, true }, // runs, whether ours to signal or not
        { "AboveTheKernelLimit", impossible_pid(), false },
        // These would be negative as a pid_t: a process group, or -1 for every process.
        { "FirstBeyondPidT", 2147483648u, false },
        { "AllOnes", 4294967295u, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_process_alive(c.pid), c.alive);
    }
}

TEST(ScratchProcesses, SomeoneElsesProcessCountsAsRunning)
{
    if (::getuid() != 0) {
        // An ordinary user cannot signal init: that is the case itself.
        EXPECT_TRUE(is_process_alive(1));
        return;
    }
    // A child that drops to another user probes this (root's) process and
    // gets "not permitted".
    pid_t parent = ::getpid();
    // The child leaves through _exit, so it neither runs the test program's exit handlers nor goes
    // on with the remaining tests. Its status carries the answer: 0 for running, 1 for not
    // running, 2 when it could not change user.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Real and effective user IDs both count when kill() checks permission, so neither may
        // stay root's.
        if (::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        ::_exit(is_process_alive(static_cast<std::uint32_t>(parent)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Only a child that ended by itself has an exit status; one killed by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Fills one root with folders, files and links, sweeps it, and compares what is left with the
// table. A folder with the prefix stays when its name gives a running process, or its .pid marker
// does where the name has no readable number. Links go whatever they are called; a plain file
// stays even with the prefix.
TEST(ScratchSweep, RemovesWhatNoRunningProcessOwns)
{
    qt::TempHome home;
    fs::path root = home.tmp() / "root";
    fs::path outside = home.tmp() / "outside";
    make_dir_with_file(outside);
    const std::string dead = std::to_string(impossible_pid());

    struct Entry {
        std::string name;
        enum Kind { Dir, DirWithMarker, File, LinkOutside, DanglingLink } kind;
        std::string marker;
        bool stays;
    };
    // 99999999999 does not fit 32 bits, so the marker decides: with this process's ID in it the _x
    // folder stays, and the _y folder without a marker goes. 3000000000 does fit but lies beyond
    // pid_t, so it counts as not running. The link named after this process goes, although a
    // folder named so stays.
    const std::vector<Entry> entries = {
        { "kqz_decrypted_pid_0_x", Entry::Dir, "", false },
        { "kqz_decrypted_pid_abc", Entry::Dir, "", false },
        { "kqz_decrypted_pid_abd", Entry::DirWithMarker, " " + own_pid() + "\n", true },
        { "kqz_decrypted_pid_abe", Entry::DirWithMarker, " " + dead + "\n", false },
        { "kqz_decrypted_pid_99999999999_x", Entry::DirWithMarker, own_pid(), true },
        { "kqz_decrypted_pid_99999999999_y", Entry::Dir, "", false },
        { "kqz_decrypted_pid_3000000000_x", Entry::Dir, "", false },
        { "kqz_decrypted_pid_" + dead + "_x", Entry::Dir, "", false },
        { "kqz_decrypted_pid_" + own_pid() + "_x", Entry::Dir, "", true },
        { "kqz_decrypted_pid_1_x", Entry::Dir, "", true },
        { "kqz_diagnostics_staging_1", Entry::Dir, "", true },
        { "other_folder", Entry::Dir, "", true },
        { "kqz_decrypted_pid_0_file", Entry::File, "", true },
        { "link_out", Entry::LinkOutside, "", false },
        { "kqz_decrypted_pid_0_link", Entry::LinkOutside, "", false },
        { "kqz_decrypted_pid_" + own_pid() + "_link", Entry::LinkOutside, "", false },
        { "dangling", Entry::DanglingLink, "", false },
    };
    for (const auto& e : entries) {
        fs::path path = root / e.name;
        switch (e.kind) {
        case Entry::Dir:
            make_dir_with_file(path);
            break;
        case Entry::DirWithMarker:
            make_dir_with_file(path);
            qt::write_file(path / ".pid", e.marker);
            break;
        case Entry::File:
            qt::write_file(path, "not a folder");
            break;
        case Entry::LinkOutside:
            fs::create_directories(root);
            fs::create_directory_symlink(outside, path);
            break;
        case Entry::DanglingLink:
            fs::create_directories(root);
            fs::create_symlink(home.tmp() / "nothing", path);
            break;
        }
    }

    auto swept = sweep_stale_scratch(root);
    ASSERT_TRUE(swept) << swept.error().text();
    // The six are 0_x, abc, abe, 99999999999_y, 3000000000_x and the dead process's folder. The
    // four links go as well without raising the count.
    EXPECT_EQ(*swept, 6u); // the folders only; links are not counted
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        // symlink_status looks at the entry itself. Following the link would report the dangling
        // one as absent even if the sweep had left it.
        EXPECT_EQ(fs::exists(fs::symlink_status(root / e.name)), e.stays);
    }
    // Three of the swept links led to this folder, so its file shows that a link is removed
    // without touching its target.
    EXPECT_EQ(qt::read_file(outside / "payload.bin"), "decrypted bytes");

    auto again = sweep_stale_scratch(root);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(root / e.name)), e.stays);
    }
}

TEST(ScratchSweep, MissingOrUnlistableRoot)
{
    qt::TempHome home;
    // A missing root is no failure, as there is nothing to sweep. A root that exists but cannot be
    // listed is an error, so it is not mistaken for an empty one.
    auto missing = sweep_stale_scratch(home.tmp() / "no_such_root");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, 0u);

    qt::write_file(home.tmp() / "a_file", "x");
    auto unlistable = sweep_stale_scratch(home.tmp() / "a_file");
    ASSERT_FALSE(unlistable);
    EXPECT_EQ(
        unlistable.error().text(), "Failed to read scratch parent directory: Not a directory (os error 20)");
}

// Two clean-ups may run at once (the orderly end on the main thread, and a
// second quit signal on a thread of its own, whose budget may be spent by the
// time it gets there), and the process ends as soon as either is done, while
// a worker still writes into its folder by its path. When either is done, no
// folder of the process is left, also none that the other one was removing.
TEST(ScratchRemoval, TwoCleanUpsAtOnceLeaveNothingWhenEitherIsDone)
{
    qt::TempHome home;
    const fs::path root = home.tmp() / "root";
    const auto pid = static_cast<std::uint32_t>(::getpid());
    const std::string prefix = "kqz_decrypted_pid_" + own_pid() + "_";
    // The prefix ends in an underscore, so for process 12 a folder of process 123 does not match.
    auto own_folders = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.path().filename().string().starts_with(prefix))
                found.push_back(entry.path().filename().string());
        return found;
    };
    using Clock = std::chrono::steady_clock;
    struct CleanUp {
        const char* name;
        std::chrono::milliseconds budget;
    };
    // A budget of 0 ms puts the deadline at the moment of the call: that clean-up is out of time
    // from its start and must still leave nothing.
    const CleanUp cleanups[] = { { "the orderly end", std::chrono::milliseconds(5000) },
        { "a second signal with its budget spent", std::chrono::milliseconds(0) } };
    // The overlap depends on thread timing, so one round proves little. The loop repeats it and
    // stops after the first round that fails.
    constexpr int rounds = 150;
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path session = root / (prefix + "session");
        const fs::path worker = root / (prefix + "worker");
        for (int i = 0; i < 30; ++i)
            qt::write_file(session / ("payload_" + std::to_string(i)), "decrypted");
        fs::create_directories(worker);
        // Files under temporary names renamed into place, by the folder's
        // path, as fast as it can.
        std::atomic<bool> stop { false };
        std::atomic<int> written { 0 };
        std::thread writer([&] {
            for (int n = 0; !stop.load(); ++n) {
                auto temporary = worker / ("." + std::to_string(n) + ".tmp");
                int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                // Once the worker folder is gone the open fails, since O_CREAT makes the file but
                // not its folder; the loop then keeps trying until it is stopped.
                if (fd < 0) continue;
                [[maybe_unused]] auto bytes = ::write(fd, "decrypted", 9);
                ::close(fd);
                // Sixteen final names are used in turn: n = 17 goes from .17.tmp to payload_1,
                // replacing what n = 1 put there.
                auto target = worker / ("payload_" + std::to_string(n % 16));
                if (::rename(temporary.c_str(), target.c_str()) == 0) written.fetch_add(1);
            }
        });
        // Without this wait the clean-ups could be done before the writer has put a single file in
        // place.
        while (written.load() < 3) { }
        std::atomic<int> ready { 0 };
        // One slot per clean-up, written by its own thread and read after the joins, so no lock is
        // needed.
        std::vector<std::string> left[std::size(cleanups)];
        std::vector<std::thread> threads;
        for (std::size_t c = 0; c < std::size(cleanups); ++c)
            threads.emplace_back([&, c] {
                ready.fetch_add(1);
                // Each thread waits until both have counted themselves in, so that the two
                // removals start close together.
                while (ready.load() < static_cast<int>(std::size(cleanups))) { }
                (void)remove_decrypted_dirs_of(root, pid, Clock::now() + cleanups[c].budget);
                // Taken as soon as this clean-up returns, while the other may still be at work: a
                // folder the other is halfway through removing would show up here.
                left[c] = own_folders();
            });
        for (auto& thread : threads)
            thread.join();
        // The writer is stopped only after both clean-ups have ended, so both had to cope with
        // files still arriving.
        stop = true;
        writer.join();
        for (std::size_t c = 0; c < std::size(cleanups); ++c)
            EXPECT_EQ(left[c], std::vector<std::string> {}) << "when " << cleanups[c].name << " was done";
        EXPECT_EQ(own_folders(), std::vector<std::string> {});
    }
}

TEST(ScratchRoot, IsAPrivateFolderOfThisUser)
{
    qt::TempHome home;
    struct Case {
        const char* name;
        bool runtime_dir;
        fs::path expected;
    };
    const Case cases[] = {
        { "RuntimeDir", true, home.runtime() / "kqz_scratch" },
        { "TemporaryFolder", false, home.tmp() / ("kqz_scratch-" + std::to_string(::getuid())) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home.set_env(
            "XDG_RUNTIME_DIR", c.runtime_dir ? std::optional(home.runtime().string()) : std::nullopt);
        auto root = scratch_root();
        ASSERT_TRUE(root) << root.error().text();
        EXPECT_EQ(*root, c.expected);
        struct stat info { };
        ASSERT_EQ(::lstat(root->c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, so none of
        // them may be set either.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, ::getuid());
        // Asking again finds the same folder.
        auto again = scratch_root();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *root);
    }
}

TEST(ScratchRoot, RefusesAFolderSomeoneElseControls)
{
    qt::TempHome home;
    fs::path root = home.runtime() / "kqz_scratch";
    fs::path elsewhere = home.tmp() / "elsewhere";
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& root, const fs::path& elsewhere);
        bool needs_root;
    };
    const Case cases[] = {
        { "LinkToOwnPrivateFolder",
            [](const fs::path& r, const fs::path& e) {
                // The target is this user's own and has mode 0700, which leaves the link itself as
                // the one reason to refuse.
                fs::create_directories(e);
                fs::permissions(e, fs::perms::owner_all, fs::perm_options::replace);
                fs::create_directory_symlink(e, r);
            },
            false },
        { "AnotherOwner",
            [](const fs::path& r, const fs::path&) {
                fs::create_directory(r);
                fs::permissions(r, fs::perms::owner_all, fs::perm_options::replace);
                ASSERT_EQ(::chown(r.c_str(), 65534, 65534), 0);
            },
            true },
        { "OpenPermissions",
            [](const fs::path& r, const fs::path&) {
                fs::create_directory(r);
                // The mode is set after creation, where the umask has no say. 0755 lets others
                // list the folder but not write to it, and that is already enough for a refusal.
                fs::permissions(r, fs::perms(0755), fs::perm_options::replace);
            },
            false },
        { "RegularFile", [](const fs::path& r, const fs::path&) { qt::write_file(r, "x"); }, false },
    };
    const std::string refusal = "the scratch folder " + root.string()
        + " is not a private folder of this user (a link, another owner or open permissions); "
          "refusing to put decrypted data there";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::getuid() != 0) continue;
        std::error_code ignored;
        // Removing a link leaves its target in place, so both paths are cleared before each case;
        // leftovers of one would get in the way of the next.
        fs::remove_all(root, ignored);
        fs::remove_all(elsewhere, ignored);
        c.prepare(root, elsewhere);
        auto got = scratch_root();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), refusal);
    }
}

namespace {

// The bound of the area on a small RAM file system: what fits is taken and
// given back with its reservation; what passes the bound or the free space
// fails with the area's code, naming its folder, before anything is written.
TEST(ScratchBound, RoomIsTakenGivenBackAndRefusedWithTheAreasCode)
{
    qt::TempHome home;
    auto area = home.root() / "run";
    fs::create_directories(area);
    if (::mount("tmpfs", area.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0)
        GTEST_SKIP() << "this machine cannot mount a tmpfs here (needs root)";
    // Declared after home, so destroyed before it: the file system is detached before the
    // temporary tree goes, also when an assertion ends the test early. MNT_DETACH works even while
    // something still uses the mount.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount { area };
    auto folder = area / "kqz_scratch" / "kqz_decrypted_pid_1_x";
    fs::create_directories(folder);

    // Reservations made elsewhere in this process may be counted too, so the test compares with
    // what it found, not with 0.
    const auto before = scratch_bytes_reserved();
    {
        auto small = reserve_scratch(folder, 512 * 1024);
        ASSERT_TRUE(small) << small.error().text();
        EXPECT_EQ(scratch_bytes_reserved(), before + 512 * 1024);
        EXPECT_GE(scratch_peak_bytes(), before + 512 * 1024);
        struct Refusal {
            const char* name;
            std::uint64_t bytes;
            const char* says;
        };
        // The bound is 3 MiB. With 512 KiB already taken, 3 MiB more would make 3.5 MiB. 16 MiB is
        // more than the whole file system, yet the text must still speak of the bound.
        const Refusal refusals[] = {
            { "past the bound (3/4 of 4 MiB)", 3ull << 20, "bound" },
            { "past the free space", 16ull << 20, "bound" },
        };
        for (const auto& r : refusals) {
            SCOPED_TRACE(r.name);
            auto refused = reserve_scratch(folder, r.bytes);
            ASSERT_FALSE(refused);
            EXPECT_TRUE(refused.error().is(ErrorCode::ScratchAreaFull));
            EXPECT_EQ(refused.error().param("folder"), (area / "kqz_scratch").string());
            EXPECT_NE(refused.error().text().find(r.says), std::string::npos) << refused.error().text();
            EXPECT_EQ(scratch_bytes_reserved(), before + 512 * 1024); // a refusal takes nothing
        }
        // Free space, not the bound, refuses once the file system is nearly full.
        std::ofstream(area / "filler", std::ios::binary) << std::string(2600 * 1024, 'x');
        // The filler leaves at most 4096 - 2600 = 1496 KiB. With the 512 KiB already reserved set
        // aside, 984 KiB remain, less than the 1024 asked for. The bound would allow it: 512 +
        // 1024 = 1536 KiB is below 3072.
        auto crowded = reserve_scratch(folder, 1ull << 20);
        ASSERT_FALSE(crowded);
        EXPECT_TRUE(crowded.error().is(ErrorCode::ScratchAreaFull));
        EXPECT_NE(crowded.error().text().find("free"), std::string::npos) << crowded.error().text();
        // Moving hands the reservation on: the total stays the same, and at the end of the block
        // it is given back once, though both objects are destroyed.
        auto moved = std::move(*small);
        EXPECT_EQ(scratch_bytes_reserved(), before + 512 * 1024);
    }
    EXPECT_EQ(scratch_bytes_reserved(), before);
    EXPECT_TRUE(is_out_of_room(ENOSPC));
    EXPECT_FALSE(is_out_of_room(EACCES));
}

} // namespace
