// Finding an engine left running for the device in the process list.
#include "backup/direct/orphan_engine.h"

#include "platform/process.h"
#include "platform/process_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

using namespace quarnel::backup::direct;

// Recognises a backup engine that is already running for a device and decides whether it may be
// taken over. A process listing is searched for the device's engines, the target folder is read
// from an engine's argument list, and owner, home and folder are then compared with ours. These
// steps are checked on fixed text and values, and the last test runs a real process to show that
// the /proc and ps listings both suit the same search.
TEST(OrphanEngine, FindsTheDevicesEngineInThePsListing)
{
    const std::string udid = "00008110-000A";
    // An empty pid means that no line of the listing qualifies.
    struct Case {
        const char* name;
        std::string listing;
        std::optional<int> pid;
    };
    // A line needs a readable pid, the engine's name, the UDID as a whole word and "backup"
    // followed by a space. Leading blanks, a plus sign and a carriage return do no harm.
    // 4294967296 is 2^32, which would wrap to 0 in 32 bits, so it has to be refused rather than
    // cut down. The last case shows that the words of the line count, not which program runs.
    const Case cases[] = {
        { "Engine", "  1 /sbin/init\n 4242 /usr/bin/idevicebackup2 -u 00008110-000A -n backup /media/b\n",
            4242 },
        { "PlusSign", "+4242 idevicebackup2 -u 00008110-000A backup /b\r\n", 4242 },
        { "FirstQualifyingLine",
            "10 idevicebackup2 -u 00008110-000A backup /a\n11 idevicebackup2 -u 00008110-000A backup /b\n",
            10 },
        { "BackupWithoutFollowingSpace", "4242 idevicebackup2 -u 00008110-000A backup\n", {} },
        { "OwnPid", "777 idevicebackup2 -u 00008110-000A backup /b\n", {} },
        { "OtherDevice", "4242 idevicebackup2 -u 00008110-000B backup /b\n", {} },
        // The UDID only inside a longer identifier is another device's.
        { "UdidAsSubstring", "4242 idevicebackup2 -u 00008110-000A0 backup /b\n", {} },
        { "NoPid", "x idevicebackup2 -u 00008110-000A backup /b\n", {} },
        { "PidTooLarge", "4294967296 idevicebackup2 -u 00008110-000A backup /b\n", {} },
        { "OtherProgram", "4242 vim idevicebackup2.c 00008110-000A backup notes\n", 4242 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 777 is passed as the caller's own pid, which is why the OwnPid line is skipped although
        // it matches otherwise.
        EXPECT_EQ(find_orphan_engine_pid(c.listing, udid, 777), c.pid);
    }
    // Every engine of the device, in the listing's order, for the start to
    // weigh one by one: the first may be another home's.
    EXPECT_EQ(find_orphan_engine_pids("10 idevicebackup2 -u 00008110-000A backup /a\n"
                                      "11 idevicebackup2 -u 00008110-000B backup /a\n"
                                      "777 idevicebackup2 -u 00008110-000A backup /a\n"
                                      "9 idevicebackup2 -u 00008110-000A backup /b\n",
                  udid, 777),
        (std::vector<int> { 10, 9 }));
}

TEST(OrphanEngine, ReadsTheTargetFromTheArguments)
{
    const std::string udid = "00008110-000A";
    // The engine's working directory, against which a relative folder is resolved: "b" becomes
    // "/home/me/b".
    const std::filesystem::path cwd = "/home/me";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::string> target;
    };
    // The arguments arrive already split, so a folder with a space stays whole. Options between
    // "backup" and the folder, such as "--full", are skipped. Another command, another UDID or a
    // missing folder gives no target.
    const Case cases[] = {
        { "Plain", { "/usr/bin/idevicebackup2", "-u", udid, "backup", "/media/My Disk/b" },
            "/media/My Disk/b" },
        { "FullOption", { "idevicebackup2", "-u", udid, "-n", "backup", "--full", "/b" }, "/b" },
        { "Relative", { "idevicebackup2", "-u", udid, "backup", "b" }, "/home/me/b" },
        { "NoBackupCommand", { "idevicebackup2", "-u", udid, "info", "/b" }, {} },
        { "OtherDevice", { "idevicebackup2", "-u", "00008110-000B", "backup", "/b" }, {} },
        { "NoFolder", { "idevicebackup2", "-u", udid, "backup" }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine_target_dir(c.arguments, udid, cwd), c.target);
    }
}

TEST(OrphanEngine, AdoptsOnlyThisUsersBackupIntoTheSameFolder)
{
    const unsigned uid = 1000;
    const std::string home = "/home/me";
    const std::string target = "/media/b";
    // The engine's values are its owner, its home and its target folder, each empty when it could
    // not be found out.
    struct Case {
        const char* name;
        FoundEngine engine;
        bool adopted;
    };
    // All three must be known and equal to ours. Paths are compared after tidying, so
    // "/media/./b/" equals "/media/b", but a folder below ours does not count as ours. Root's
    // engine is refused like any other user's, and an unknown or empty value is never taken as a
    // match.
    const Case cases[] = {
        { "Same", { uid, home, target }, true },
        { "SameFolderWrittenOtherwise", { uid, "/home/me/", "/media/./b/" }, true },
        { "OtherUser", { 1001, home, target }, false },
        { "Root", { 0u, home, target }, false },
        { "OtherHome", { uid, "/tmp/other-home", target }, false },
        { "OtherFolder", { uid, home, "/media/c" }, false },
        { "FolderBelowOurs", { uid, home, "/media/b/sub" }, false },
        { "UnknownOwner", { std::nullopt, home, target }, false },
        { "UnreadableEnvironment", { uid, std::nullopt, target }, false },
        { "UnknownFolder", { uid, home, std::nullopt }, false },
        { "EmptyHome", { uid, "", target }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(may_adopt_engine(c.engine, uid, home, target), c.adopted);
    }
}

TEST(OrphanEngine, ProcListsTheEngineAsPsDoes)
{
    const std::string udid = "00008110-000A0000C0FFEE01";
    // A shell that stays (the ";" keeps it from replacing itself by sleep)
    // with an engine's arguments; the folder's line feed must not split its line.
    auto child = quarnel::platform::start_child(quarnel::platform::ChildCommand { .program = "/bin/sh",
        .args = { "-c", "sleep 30; :", "idevicebackup2", "-u", udid, "backup", "/backups/a\nb" } });
    // The words after the script become the shell's $0 and positional parameters. The script
    // ignores them, but they show in the process's arguments as an engine's would.
    ASSERT_TRUE(child) << child.error().text();
    // Until the child has replaced itself by the shell, /proc shows this
    // program's arguments; on a busy machine that takes a moment.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The UDID is the sign that the shell has taken over, since this program's own arguments do
    // not contain it.
    auto started = [&] {
        auto arguments = quarnel::platform::process_arguments(child->process->pid());
        return arguments && std::find(arguments->begin(), arguments->end(), udid) != arguments->end();
    };
    // The wait is bounded: after 10 seconds the test goes on and fails at the checks below instead
    // of hanging.
    while (!started() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int own = 777;
    // Both listings have to be taken while the child still runs.
    auto from_proc = list_processes_from_proc();
    auto from_ps = list_processes_with_ps();
    // The child is killed and reaped before the first ASSERT, because a failing ASSERT leaves the
    // test at once and would leave the shell running.
    child->process->send_signal(SIGKILL);
    (void)child->process->wait_child();
    ASSERT_TRUE(from_proc) << from_proc.error().text();
    ASSERT_TRUE(from_ps) << from_ps.error().text();
    // The pid and the engine's words must stand on one line for this to match, in either listing.
    EXPECT_EQ(find_orphan_engine_pid(*from_proc, udid, own), child->process->pid());
    EXPECT_EQ(find_orphan_engine_pid(*from_ps, udid, own), child->process->pid());
}
