// Finding an engine left running for the device in the process list.
#include "backup/direct/orphan_engine.h"

#include <gtest/gtest.h>

using namespace quarnel::backup::direct;

TEST(OrphanEngine, FindsTheDevicesEngineInThePsListing)
{
    const std::string udid = "00008110-000A";
    struct Case {
        const char* name;
        std::string listing;
        std::optional<int> pid;
    };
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
        EXPECT_EQ(find_orphan_engine_pid(c.listing, udid, 777), c.pid);
    }
}

TEST(OrphanEngine, ReadsTheTargetFromTheArguments)
{
    const std::string udid = "00008110-000A";
    const std::filesystem::path cwd = "/home/me";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::string> target;
    };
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
