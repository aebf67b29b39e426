#include "backup/catalog/backup_discovery.h"

#include "backup/catalog/backup_locations.h"
#include "backup_builder.h"
#include "fake_volumes.h"
#include "temp_home.h"

#include <functional>
#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::backup::catalog;
using namespace quarnel::backup_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> paths_of(const std::vector<BackupSummary>& list)
{
    std::vector<std::string> paths;
    for (const auto& summary : list)
        paths.push_back(summary.path);
    return paths;
}

// A home whose volume layer sees only an empty fake tree, so nothing of the
// machine's own disks leaks in.
struct IsolatedHome {
    qt::TempHome home;
    FakeVolumeTree volumes { home.root() / "volumes" };
    IsolatedHome()
    {
        volumes.write_table();
        home.set_env("QUARNEL_VOLUME_ROOT", volumes.root().string());
    }
    fs::path system_root() const { return home.data_home() / "MobileSync/Backup"; }
    fs::path app_root() const { return home.data_home() / "Quarnel/Backups"; }
    fs::path downloads_root() const { return home.downloads() / "iPhone_Backups"; }
};

} // namespace

TEST(BackupDiscovery, RootsInOrder)
{
    IsolatedHome h;
    fs::path registered = h.home.root() / "registered";
    fs::create_directories(registered);
    ASSERT_TRUE(append_backup_location(registered));
    // A registration equal to a standard root (with a trailing "/") is not taken twice.
    fs::create_directories(h.system_root());
    ASSERT_TRUE(append_backup_location(h.system_root().string() + "/"));
    ASSERT_TRUE(append_backup_location(h.home.root() / "gone"));

    std::vector<fs::path> expected = { h.system_root(), h.app_root(), h.downloads_root(), registered };
    EXPECT_EQ(backup_scan_roots(), expected);
}

TEST(BackupDiscovery, HomeTreeListing)
{
    IsolatedHome h;
    // Directory order is the file system's; one backup per root keeps the expected order exact.
    write_backup(h.system_root() / "PLAIN", {});
    write_backup(h.system_root() / "CORRUPT", with([](FakeBackup& b) { b.info = false; }));
    write_backup(h.app_root() / "ENCRYPTED", with([](FakeBackup& b) {
        b.encrypted = true;
        b.device_name = "Şifreli iPad";
        b.product_type = "iPad13,18";
    }));
    write_backup(h.downloads_root() / "INCOMPLETE", with([](FakeBackup& b) {
        b.manifest_plist = b.manifest_db = b.status = false;
        b.last_backup_date.reset();
    }));
    // Three levels down is too deep to be found.
    write_backup(h.downloads_root() / "a/b/TOO_DEEP", {});

    auto list = list_local_backups();
    nlohmann::ordered_json got = nlohmann::ordered_json::array();
    for (const auto& summary : list)
        got.push_back(to_json(summary));
    auto expected = nlohmann::ordered_json::parse(R"json([
      {"id":"PLAIN","path":"SYS/PLAIN","deviceName":"Test iPhone","productType":"iPhone 13","productVersion":"17.4.1",
       "serialNumber":"F4GXK0Q1N72J","targetIdentifier":"00008110-001A2D8E3C12801E","phoneNumber":"+90 555 123 45 67",
       "lastBackupDate":"2025-03-14T09:26:53+00:00","isEncrypted":false,"hasWhatsapp":false,"isIncomplete":false,
       "statusText":null},
      {"id":"ENCRYPTED","path":"APP/ENCRYPTED","deviceName":"Şifreli iPad","productType":"iPad (10th generation)",
       "productVersion":"17.4.1","serialNumber":"F4GXK0Q1N72J","targetIdentifier":"00008110-001A2D8E3C12801E",
       "phoneNumber":"+90 555 123 45 67","lastBackupDate":"2025-03-14T09:26:53+00:00","isEncrypted":true,
       "hasWhatsapp":false,"isIncomplete":false,"statusText":null},
      {"id":"INCOMPLETE","path":"DL/INCOMPLETE","deviceName":"Test iPhone","productType":"iPhone 13",
       "productVersion":"17.4.1","serialNumber":"F4GXK0Q1N72J","targetIdentifier":"00008110-001A2D8E3C12801E",
       "phoneNumber":"+90 555 123 45 67","lastBackupDate":null,"isEncrypted":false,"hasWhatsapp":false,
       "isIncomplete":true,"statusText":"Manifest.db and Manifest.plist missing (SnapshotState=unknown)"}
    ])json");
    expected[0]["path"] = (h.system_root() / "PLAIN").string();
    expected[1]["path"] = (h.app_root() / "ENCRYPTED").string();
    expected[2]["path"] = (h.downloads_root() / "INCOMPLETE").string();
    EXPECT_EQ(got.dump(2), expected.dump(2));

    // Every listed backup is registered, in listing order, in the file's exact form.
    std::string file = "{\n  \"locations\": [\n";
    for (std::size_t i = 0; i < list.size(); ++i)
        file += "    \"" + fs::canonical(list[i].path).string() + "\"" + (i + 1 < list.size() ? ",\n" : "\n");
    file += "  ]\n}";
    EXPECT_EQ(qt::read_file(h.home.data_home() / "Quarnel/backup_locations.json"), file);

    // The next listing scans them as roots too, and lists each once.
    EXPECT_EQ(paths_of(list_local_backups()), paths_of(list));
}

TEST(BackupDiscovery, TwoLevelsAndStoppingAtBackups)
{
    IsolatedHome h;
    write_backup(h.app_root() / "group/NESTED", {});
    // A backup's own sub-folders are never looked at.
    write_backup(h.downloads_root() / "OUTER", {});
    write_backup(h.downloads_root() / "OUTER/INNER", {});
    // A corrupt folder is no backup: its sub-folders are tried.
    write_backup(h.system_root() / "CORRUPT", with([](FakeBackup& b) { b.info = false; }));
    write_backup(h.system_root() / "CORRUPT/UNDER_CORRUPT", {});
    auto list = list_local_backups();
    EXPECT_EQ(paths_of(list),
        (std::vector<std::string> { (h.system_root() / "CORRUPT/UNDER_CORRUPT").string(),
            (h.app_root() / "group/NESTED").string(), (h.downloads_root() / "OUTER").string() }));
}

TEST(BackupDiscovery, RegisteredRoots)
{
    IsolatedHome h;
    write_backup(h.system_root() / "SAME", {});
    fs::path elsewhere = h.home.root() / "elsewhere";
    write_backup(elsewhere / "OTHER", {});
    // A registration that is itself a backup under the system root, by the same text.
    ASSERT_TRUE(append_backup_location(h.system_root() / "SAME"));
    ASSERT_TRUE(append_backup_location(elsewhere));
    // A link in a root reaches the other backup by another text: listed again.
    fs::create_directories(h.app_root());
    fs::create_directory_symlink(elsewhere / "OTHER", h.app_root() / "LINKED");
    auto list = list_local_backups();
    EXPECT_EQ(paths_of(list),
        (std::vector<std::string> { (h.system_root() / "SAME").string(), (h.app_root() / "LINKED").string(),
            (elsewhere / "OTHER").string() }));

    // A registered folder that went away is not scanned.
    fs::rename(elsewhere, h.home.root() / "unplugged");
    fs::remove(h.app_root() / "LINKED");
    EXPECT_EQ(
        paths_of(list_local_backups()), (std::vector<std::string> { (h.system_root() / "SAME").string() }));
}

TEST(BackupDiscovery, ExternalVolumes)
{
    qt::TempHome home;
    FakeVolumeTree tree(home.root() / "volumes");
    const fs::path usb = tree.root() / "media/me/USB DISK";
    const fs::path internal = tree.root() / "media/me/DATA";
    tree.add_partition("sdb", "sdb1", 8, 17, Bus::Usb);
    tree.mount("/dev/sdb1", 8, 17, usb, "exfat");
    tree.add_partition("sdc", "sdc1", 8, 33, Bus::Sata);
    tree.mount("/dev/sdc1", 8, 33, internal);
    // The startup volume seen again below a root is never scanned.
    tree.mount("/dev/sda2", 8, 2, tree.root() / "mnt/root");
    tree.write_table();
    home.set_env("QUARNEL_VOLUME_ROOT", tree.root().string());

    write_backup(usb / "Backups/00008110-001A2D8E3C12801E", {});
    write_backup(usb / "Apple/MobileSync/Backup/SECOND", {});
    write_backup(internal / "Backups/INTERNAL", {});
    write_backup(tree.root() / "mnt/root/Backups/STARTUP", {});

    EXPECT_TRUE(platform::is_external_volume(usb, 0));
    EXPECT_FALSE(platform::is_external_volume(internal, 1ull << 40));

    auto roots = backup_scan_roots();
    std::vector<fs::path> volume_roots(roots.begin() + 3, roots.end());
    EXPECT_EQ(
        volume_roots, (std::vector<fs::path> { usb, usb / "Backups", usb / "Apple/MobileSync/Backup" }));

    // The volume's folder is scanned two levels deep, then its backup folders.
    auto list = list_local_backups();
    EXPECT_EQ(paths_of(list),
        (std::vector<std::string> { (usb / "Backups/00008110-001A2D8E3C12801E").string(),
            (usb / "Apple/MobileSync/Backup/SECOND").string() }));
}
