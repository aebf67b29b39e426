/*
 * Checks how mounts are parsed, classified as internal or external, and listed as volumes, plus
 * the path comparison. The tests that need disks build a fake sysfs and mount table under a
 * temporary home: they register partitions and mappers, mount them, call write_table(), and only
 * then hand sources() to the platform functions. The environment test covers where those sources
 * come from by default and under an override. The path test needs no tree, since it compares plain
 * strings.
 */
#include "platform/volumes.h"

#include "backup_builder.h"
#include "fake_volumes.h"
#include "temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::backup_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

TEST(MountTable, ParsesKernelLines)
{
    qt::TempHome home;
    fs::path table = home.root() / "mountinfo";
    write_text(table,
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        // Optional fields before the separator, a blank and a backslash escaped.
        "101 27 8:17 / /media/me/My\\040Disk\\134x rw,nosuid shared:54 master:3 - exfat /dev/sdb1 rw\n"
        // No optional fields at all.
        "102 27 0:61 / /run/media/me/share rw - cifs //server/share rw\n"
        "garbage line\n"
        "103 27 8:x / /mnt/bad rw - ext4 /dev/sdc1 rw\n"
        "104 27 8:33 / /mnt/short rw\n");
    auto entries = platform::read_mount_table(table);
    // Six lines go in and three entries come out. The line of words, the one with a non-numeric
    // minor ("8:x") and the one without a " - " separator are dropped, and the lines around them
    // still count.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].mount_point, "/");
    // The kernel writes such characters as octal escapes: \040 is 32, a blank, and \134 is 92, a
    // backslash. The doubled backslashes here are only C++ quoting.
    EXPECT_EQ(entries[1].mount_point, "/media/me/My Disk\\x");
    EXPECT_EQ(entries[1].device_major, 8u);
    EXPECT_EQ(entries[1].device_minor, 17u);
    EXPECT_EQ(entries[1].fs_type, "exfat");
    EXPECT_EQ(entries[1].source, "/dev/sdb1");
    EXPECT_EQ(entries[2].source, "//server/share");
    EXPECT_EQ(entries[2].device_major, 0u);
    // A table that cannot be found reads as an empty one, not as a failure.
    EXPECT_TRUE(platform::read_mount_table(home.root() / "missing").empty());
}

TEST(Volumes, InternalOrExternalFromSysfs)
{
    qt::TempHome home;
    FakeVolumeTree tree(home.root() / "volumes");
    const fs::path media = tree.root() / "media/me";
    // An empty optional means the question cannot be answered, which is a different result from
    // false (external).
    struct Case {
        const char* name;
        std::optional<bool> internal;
    };
    tree.add_partition("sdb", "sdb1", 8, 17, Bus::Usb);
    tree.mount("/dev/sdb1", 8, 17, media / "USB STICK", "vfat");
    tree.add_partition("sdc", "sdc1", 8, 33, Bus::Sata);
    tree.mount("/dev/sdc1", 8, 33, media / "SATA", "ext4");
    tree.add_partition("nvme0n1", "nvme0n1p3", 259, 3, Bus::Nvme);
    tree.mount("/dev/nvme0n1p3", 259, 3, media / "NVME");
    // Also SATA, like sdc, but expected as external: being removable outweighs the bus.
    tree.add_partition("sdd", "sdd1", 8, 49, Bus::RemovableSata);
    tree.mount("/dev/sdd1", 8, 49, media / "REMOVABLE");
    // The card and the eMMC chip share the mmcblk name and major number 179, yet the answers
    // differ, so neither name nor number can decide.
    tree.add_partition("mmcblk0", "mmcblk0p1", 179, 1, Bus::SdCard);
    tree.mount("/dev/mmcblk0p1", 179, 1, media / "SDCARD");
    tree.add_partition("mmcblk1", "mmcblk1p1", 179, 33, Bus::Emmc);
    tree.mount("/dev/mmcblk1p1", 179, 33, media / "EMMC");
    // FUSE file systems carry an anonymous device number; the source names the disk.
    tree.add_partition("sde", "sde1", 8, 65, Bus::Usb);
    tree.mount("/dev/sde1", 0, 70, media / "NTFS", "fuseblk");
    // An encrypted volume on a USB disk, and one on the internal disk.
    tree.add_partition("sdf", "sdf1", 8, 81, Bus::Usb);
    // The mapper's own name and number say nothing about the hardware. The answer has to come from
    // the partition beneath: sdf1 on USB makes dm-0 external, sdc1 on SATA makes dm-1 internal.
    tree.add_mapper("dm-0", 254, 1, { "sdf1" });
    tree.mount("/dev/mapper/luks-usb", 254, 1, media / "CRYPT USB");
    tree.add_mapper("dm-1", 254, 2, { "sdc1" });
    tree.mount("/dev/mapper/luks-sata", 254, 2, media / "CRYPT SATA");
    tree.mount("//server/share", 0, 61, media / "SHARE", "cifs");
    tree.write_table();

    const Case cases[] = {
        { "USB STICK", false },
        { "SATA", true },
        { "NVME", true },
        { "REMOVABLE", false },
        { "SDCARD", false },
        { "EMMC", true },
        { "NTFS", false },
        { "CRYPT USB", false },
        { "CRYPT SATA", true },
        { "SHARE", std::nullopt },
        { "not mounted", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::volume_is_internal(media / c.name, tree.sources()), c.internal);
        // A trailing "/" names the same mount point.
        EXPECT_EQ(platform::volume_is_internal((media / c.name).string() + "/", tree.sources()), c.internal);
    }
}

TEST(Volumes, ExternalFallsBackToTheSize)
{
    qt::TempHome home;
    FakeVolumeTree tree(home.root() / "volumes");
    tree.add_partition("sdb", "sdb1", 8, 17, Bus::Usb);
    tree.mount("/dev/sdb1", 8, 17, tree.root() / "media/me/USB");
    tree.add_partition("sdc", "sdc1", 8, 33, Bus::Sata);
    tree.mount("/dev/sdc1", 8, 33, tree.root() / "media/me/SATA");
    tree.mount("//server/share", 0, 61, tree.root() / "media/me/SHARE", "cifs");
    tree.write_table();
    // 4 * 1024 * 1024 * 1024 bytes, the exact boundary; one byte less is tested below.
    constexpr std::uint64_t four_gib = 4'294'967'296;
    struct Case {
        const char* name;
        std::uint64_t total;
        bool external;
    };
    // USB with size 0 and SATA with 400 GiB are chosen so that the size rule alone would give the
    // opposite answer in both.
    const Case cases[] = {
        // The sysfs answer wins over any size.
        { "USB", 0, true },
        { "SATA", four_gib * 100, false },
        // Without one, 4 GiB and more count as external; an unknown size does not.
        { "SHARE", four_gib, true },
        { "SHARE", four_gib - 1, false },
        { "SHARE", 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.name, c.total));
        EXPECT_EQ(platform::is_external_volume(tree.root() / "media/me" / c.name, c.total, tree.sources()),
            c.external);
    }
}

TEST(Volumes, ListsMountPointsUnderTheRoots)
{
    qt::TempHome home;
    FakeVolumeTree tree(home.root() / "volumes");
    tree.add_partition("sdb", "sdb1", 8, 17, Bus::Usb);
    tree.add_partition("sdc", "sdc1", 8, 33, Bus::Usb);
    tree.mount("/dev/sdb1", 8, 17, tree.root() / "media/me/FIRST");
    tree.mount("/dev/sdc1", 8, 33, tree.root() / "run/media/me/SECOND");
    // Same device as FIRST but outside the roots, so it is left out: the place of the mount
    // decides, not the disk.
    tree.mount("/dev/sdb1", 8, 17, tree.root() / "elsewhere/not-a-volume");
    // A mount on a root itself is listed too, named after its last component, "mnt".
    tree.mount("tmpfs", 0, 40, tree.root() / "mnt");
    // The root file system bound again below a root is the startup volume.
    tree.mount("/dev/sda2", 8, 2, tree.root() / "mnt/rootbind");
    // Mounted over: the later mount is the one seen, at its own place.
    tree.mount("/dev/sdb1", 8, 17, tree.root() / "media/me/OVER");
    tree.mount("/dev/sdc1", 8, 33, tree.root() / "media/me/OVER");
    tree.write_table();

    auto volumes = platform::list_volumes(tree.sources());
    std::vector<std::string> names;
    for (const auto& volume : volumes)
        names.push_back(volume.name);
    // Seven mounts give five volumes. The order is that of the mount table, not of roots or names:
    // OVER lies under media like FIRST but comes last.
    EXPECT_EQ(names, (std::vector<std::string> { "FIRST", "SECOND", "mnt", "rootbind", "OVER" }));
    ASSERT_EQ(volumes.size(), 5u);
    EXPECT_EQ(volumes[0].path, tree.root() / "media/me/FIRST");
    EXPECT_FALSE(volumes[0].is_startup_volume);
    EXPECT_TRUE(volumes[3].is_startup_volume);
    EXPECT_EQ(volumes[4].mount.source, "/dev/sdc1");
}

TEST(Volumes, OverrideComesFromTheEnvironment)
{
    qt::TempHome home;
    // Cleared first, so that a value set in the shell running the tests cannot hide the defaults.
    home.set_env("QUARNEL_VOLUME_ROOT", std::nullopt);
    auto real = platform::volume_sources();
    EXPECT_EQ(real.mount_table, "/proc/self/mountinfo");
    EXPECT_EQ(real.sysfs, "/sys");
    EXPECT_EQ(real.roots, (std::vector<fs::path> { "/media", "/run/media", "/mnt" }));
    // One variable moves the mount table, sysfs and the roots together below a single folder.
    home.set_env("QUARNEL_VOLUME_ROOT", (home.root() / "fake").string());
    auto fake = platform::volume_sources();
    EXPECT_EQ(fake.mount_table, home.root() / "fake/mountinfo");
    EXPECT_EQ(fake.sysfs, home.root() / "fake/sys");
    EXPECT_EQ(fake.roots.front(), home.root() / "fake/media");
}

TEST(Paths, ComparedComponentByComponent)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Repeated or trailing separators and "." are ignored, but ".." stays a component: if b is a
    // symbolic link, "/a/b/.." need not be "/a". Case counts.
    const Case cases[] = {
        { "/a/b", "/a/b/", true },
        { "/a//b", "/a/b", true },
        { "/a/./b", "/a/b", true },
        { "/a/b/..", "/a", false },
        { "a/b", "/a/b", false },
        { "/a/B", "/a/b", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} vs {}", c.a, c.b));
        EXPECT_EQ(platform::same_path(c.a, c.b), c.same);
    }
    EXPECT_TRUE(platform::path_is_within("/a/b/c", "/a/b/"));
    // A path lies within itself.
    EXPECT_TRUE(platform::path_is_within("/a/b", "/a/b"));
    // "/a/bc" begins with the text "/a/b", but its second component is "bc", not "b", so a plain
    // prefix test would be wrong here.
    EXPECT_FALSE(platform::path_is_within("/a/bc", "/a/b"));
    EXPECT_FALSE(platform::path_is_within("/a", "/a/b"));
}
