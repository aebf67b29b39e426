/*
 * Exercises free-space queries and the search for helper executables against real files. The
 * lookup test passes temporary folders to find_helper_tool_in, so tools installed on the machine
 * cannot affect its result. It fills those folders step by step, and later expectations build on
 * what earlier steps left on disk. The last test calls the public entry points, which take just a
 * name.
 */
#include "platform/disk_space.h"
#include "platform/helper_tools.h"
#include "temp_home.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::platform;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

TEST(FreeDiskSpace, ReadsVolumeAndRefusesBadPaths)
{
    auto space = free_disk_space("/");
    ASSERT_TRUE(space);
    EXPECT_GT(space->total_bytes, 0u);
    EXPECT_LE(space->available_bytes, space->total_bytes);
    EXPECT_FALSE(free_disk_space("/definitely/not/here"));
    // The explicit length 6 keeps the NUL and the x; without it the string would end at /tmp and
    // name an ordinary folder.
    EXPECT_FALSE(free_disk_space(fs::path(std::string("/tmp\0x", 6))));
}

namespace {

void make_tool(const fs::path& folder, const std::string& name)
{
    fs::create_directories(folder);
    qt::write_file(folder / name, "#!/bin/sh\n");
    fs::permissions(folder / name, fs::perms::owner_all);
}

} // namespace

TEST(HelperTool, LookupOrder)
{
    qt::TempHome home;
    fs::path app = home.root() / "app";
    fs::path exe_dir = app / "bin";
    fs::path system_bin = home.root() / "usr-bin";
    fs::path dev = home.root() / "src";
    fs::create_directories(exe_dir);
    fs::create_directories(system_bin);

    auto find = [&](const std::string& name, std::optional<std::string> dev_dir = std::nullopt) {
        return detail::find_helper_tool_in(name, exe_dir, system_bin, dev_dir);
    };

    // Nothing anywhere, then the development fallback only when its variable is given.
    make_tool(dev / "target/bin", "idevicepair");
    // The tool already exists under dev here, but no dev_dir is passed, so that copy must stay
    // invisible.
    EXPECT_FALSE(find("idevicepair"));
    EXPECT_EQ(find("idevicepair", dev.string()), fs::canonical(dev / "target/bin/idevicepair"));
    make_tool(dev / "resources/bin", "idevicepair");
    // Both development copies now exist, so this proves resources/bin beats target/bin.
    EXPECT_EQ(find("idevicepair", dev.string()), fs::canonical(dev / "resources/bin/idevicepair"));

    // Each earlier folder wins over every later one; Linux has no bundle folders.
    const fs::path order[] = {
        exe_dir,
        app / "libexec/quarnel",
        system_bin,
    };
    // Runs from the lowest priority to the highest, so every new copy must displace the one found
    // in the round before. Going forward, exe_dir would win at once and the later rounds would
    // fail.
    for (int i = static_cast<int>(std::size(order)) - 1; i >= 0; --i) {
        SCOPED_TRACE(order[i].string());
        make_tool(order[i], "idevicebackup2");
        EXPECT_EQ(find("idevicebackup2", dev.string()), fs::canonical(order[i] / "idevicebackup2"));
    }

    // A directory named like the tool does not count; the next candidate does.
    fs::create_directories(order[0] / "idevicescreenshot");
    make_tool(order[1], "idevicescreenshot");
    EXPECT_EQ(find("idevicescreenshot"), fs::canonical(order[1] / "idevicescreenshot"));

    // What a macOS bundle would hold beside the executable is not looked at.
    make_tool(app / "Resources/bin", "idevicecrashreport");
    make_tool(app / "Frameworks", "idevicecrashreport");
    EXPECT_FALSE(find("idevicecrashreport"));
}

TEST(HelperTool, RefusesNamesOutsideTheAlphabet)
{
    for (const char* name : { "", "a/b", "../idevicepair", "idevice pair", "tool.sh", "tööl" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(find_helper_tool(name));
    }
    auto missing = require_helper_tool("quarnel-no-such-tool");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "KQZ::HELPER_TOOL_MISSING::quarnel-no-such-tool");
}
