// The backup targets offered on the volumes, the live status of a backup
// being written into the system's backup folder, and the desktop glue.
#include "backup/catalog/live_backup_status.h"
#include "core/byte_counts.h"
#include "platform/disk_space.h"

#include "command_call.h"
#include "housekeeping_fixtures.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::housekeeping_test;
using namespace quarnel::commands;
using namespace quarnel::core;
using namespace quarnel::platform;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::seconds;
using std::chrono::system_clock;

namespace {

// A property list holding nothing but SnapshotState. The state goes in unescaped, so it must not
// contain XML characters such as "<" or "&".
std::string status_plist(const std::string& state)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict><key>SnapshotState</key><string>"
        + state + "</string></dict></plist>\n";
}

// The expected entry for a folder on the home disk. Byte counts and their formatted texts come
// from the same DiskSpace, so a caller that adjusts the free space changes both together.
json home_entry(const std::string& name, const fs::path& path, const DiskSpace& space, const char* kind)
{
    return {
        { "name", name },
        { "path", path.string() },
        { "totalBytes", space.total_bytes },
        { "freeBytes", space.available_bytes },
        { "freeFormatted", format_size(space.available_bytes) },
        { "totalFormatted", format_size(space.total_bytes) },
        { "isSystem", true },
        { "isRemovable", false },
        { "isCloud", false },
        { "kind", kind },
    };
}

} // namespace

TEST(MountedVolumes, OffersTheTwoHomeFoldersWithoutVolumes)
{
    qt::TempHome home;
    FakeVolumes volumes(home.root() / "volumes");
    volumes.write();
    // Points the volume listing at the fake tree, which holds no volumes here, so the machine's
    // real disks stay out of the answer.
    home.set_env("QUARNEL_VOLUME_ROOT", volumes.root().string());
    auto app = std::make_shared<HeadlessApplication>();

    auto answer = qt::call(app, "list_mounted_volumes");
    ASSERT_TRUE(answer.ok);
    DiskSpace space = *free_disk_space(home.home());
    fs::path app_folder = home.data_home() / "Quarnel/Backups";
    fs::path downloads = home.downloads() / "iPhone_Backups";
    // Other programs write to the disk meanwhile: free space is compared
    // loosely, and must be the same in both entries.
    ASSERT_EQ(answer.value().size(), 2u);
    EXPECT_EQ(answer.value()[0]["freeBytes"], answer.value()[1]["freeBytes"]);
    std::uint64_t reported_free = answer.value()[0]["freeBytes"];
    // Both counts are unsigned, so the smaller is taken from the larger to avoid wrapping round.
    // The allowed drift is below 1 GiB.
    EXPECT_LT(reported_free > space.available_bytes ? reported_free - space.available_bytes
                                                    : space.available_bytes - reported_free,
        1ull << 30);
    // Taking over the reported figure lets the full entries be compared exactly, including the
    // text formatted from it.
    space.available_bytes = reported_free;
    EXPECT_EQ(answer.value(),
        json::array({
            home_entry("File System", app_folder, space, "app_library"),
            home_entry("File System", downloads, space, "downloads"),
        }));
    // Listing creates the application's own folder but leaves the one in Downloads unmade.
    EXPECT_TRUE(fs::is_directory(app_folder));
    EXPECT_FALSE(fs::exists(downloads));
    // The keys come in their declared order.
    auto raw = qt::call(app, "list_mounted_volumes");
    // Parsed objects compare equal whatever their key order, so the order is checked on the raw
    // text: name and path first, kind last before the closing brace.
    EXPECT_TRUE(raw.text.starts_with("[{\"name\":\"File System\",\"path\":")) << raw.text;
    EXPECT_NE(raw.text.find("\"isRemovable\":false,\"isCloud\":false,\"kind\":\"app_library\"}"),
        std::string::npos);
}

TEST(MountedVolumes, ListsExternalVolumesByName)
{
    qt::TempHome home;
    FakeVolumes volumes(home.root() / "volumes");
    // The label carries the space as the escape \x20, and the names expected below have it
    // decoded.
    volumes.label_startup_volume("Sistem\\x20Diski");
    fs::path usb = volumes.add_volume("YEDEK", true);
    volumes.add_volume("Dahili", false); // internal: not a target
    volumes.add_volume("Sistem Diski", true); // named like the startup volume
    volumes.add_root_bind("root-again"); // the startup volume itself
    volumes.write();
    home.set_env("QUARNEL_VOLUME_ROOT", volumes.root().string());
    auto app = std::make_shared<HeadlessApplication>();

    auto answer = qt::call(app, "list_mounted_volumes");
    ASSERT_TRUE(answer.ok);
    // Two home entries plus YEDEK. The internal volume, the one sharing the startup volume's name
    // and the second mount of the startup volume are left out.
    ASSERT_EQ(answer.value().size(), 3u) << answer.value().dump(1);
    // The home entries take the startup volume's label; in the test above, which sets no label,
    // they are called "File System".
    EXPECT_EQ(answer.value()[0]["name"], "Sistem Diski");
    EXPECT_EQ(answer.value()[1]["name"], "Sistem Diski");
    DiskSpace space = *free_disk_space(usb);
    space.available_bytes = answer.value()[2]["freeBytes"]; // moves as other programs write
    EXPECT_EQ(answer.value()[2],
        json({
            { "name", "YEDEK" },
            { "path", usb.string() },
            { "totalBytes", space.total_bytes },
            { "freeBytes", space.available_bytes },
            { "freeFormatted", format_size(space.available_bytes) },
            { "totalFormatted", format_size(space.total_bytes) },
            { "isSystem", false },
            { "isRemovable", true },
            { "isCloud", false },
            { "kind", "external" },
        }));
}

TEST(LiveBackupStatus, ReportsWhatIsBeingWritten)
{
    qt::TempHome home;
    auto app = std::make_shared<HeadlessApplication>();
    fs::path root = home.data_home() / "MobileSync/Backup";
    // Leaves the key out of the payload when no udid is given, rather than sending null. It checks
    // with EXPECT because ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    auto status_of = [&](std::optional<std::string> udid) {
        json payload = json::object();
        if (udid) payload["udid"] = *udid;
        auto answer = qt::call(app, "get_live_backup_status", payload);
        EXPECT_TRUE(answer.ok);
        return answer.value();
    };
    // The answer when there is nothing to report; only the flag for the system folder varies.
    auto empty = [](bool has_dir) {
        return json { { "hasBackupDir", has_dir }, { "isActivelyWriting", false }, { "totalFiles", 0 },
            { "totalBytes", 0 }, { "formattedSize", "0 B" }, { "activeBackupName", nullptr },
            { "snapshotState", nullptr }, { "lastModifiedEpochSecs", nullptr } };
    };

    // Without the system folder: nothing to watch, and the folder is not made.
    EXPECT_EQ(status_of(std::nullopt), empty(false));
    EXPECT_EQ(status_of("UDIDA"), empty(false));
    EXPECT_FALSE(fs::exists(root));

    fs::create_directories(root);
    EXPECT_EQ(status_of(std::nullopt), empty(true));
    EXPECT_EQ(status_of("UDIDA"), empty(true));
    // The folder exists beside Backup, so following the text would find it. The empty answer, with
    // no active name, shows that a udid does not lead out of the root.
    fs::create_directories(root / "../escape");
    EXPECT_EQ(status_of("../escape"), empty(true));

    // A backup being written now: its newest entry was touched two seconds ago.
    auto now = system_clock::now();
    auto old = now - std::chrono::hours(2);
    fs::path a = root / "UDIDA";
    qt::write_file(a / "Status.plist", status_plist("uploading"));
    qt::write_file(a / "ab/ab01", std::string(10, 'x'));
    qt::write_file(a / "newest", std::string(100, 'n'));
    // Four levels down: neither counted nor considered for the newest time.
    qt::write_file(a / "l1/l2/l3/deep", std::string(1000, 'd'));
    std::size_t status_size = fs::file_size(a / "Status.plist");
    // Times are set only after every file is written, because creating an entry updates the
    // modification time of the folder it goes into.
    for (const fs::path& p :
        { a / "Status.plist", a / "ab/ab01", a / "ab", a / "l1", a / "l1/l2", a / "l1/l2/l3" })
        set_mtime(p, old);
    // Newer than all the rest: if this depth were considered, the last modified time would be now
    // instead of two seconds ago.
    set_mtime(a / "l1/l2/l3/deep", now);
    set_mtime(a / "newest", now - seconds(2));
    // Two hours old although an entry inside is fresh, so that UDIDB, at one minute, has the newer
    // folder time.
    set_mtime(a, old);

    // A backup that stopped: its newest entry is 45 seconds old.
    fs::path b = root / "UDIDB";
    qt::write_file(b / "Info.plist", "x");
    set_mtime(b / "Info.plist", now - seconds(45));
    set_mtime(b, now - std::chrono::minutes(1));

    json a_status = status_of("UDIDA");
    EXPECT_EQ(a_status["hasBackupDir"], true);
    EXPECT_EQ(a_status["isActivelyWriting"], true);
    // Status.plist, ab01 and newest. Their sizes are the plist plus 10 and 100 bytes; the 1000
    // bytes of the deep file stay out.
    EXPECT_EQ(a_status["totalFiles"], 3);
    EXPECT_EQ(a_status["totalBytes"], 110 + status_size);
    EXPECT_EQ(a_status["formattedSize"], format_size(110 + status_size));
    EXPECT_EQ(a_status["activeBackupName"], "UDIDA");
    EXPECT_EQ(a_status["snapshotState"], "uploading");
    EXPECT_EQ(a_status["lastModifiedEpochSecs"], system_clock::to_time_t(now - seconds(2)));

    json b_status = status_of("UDIDB");
    // The entry is already at the 45 second limit and only gets older while the test runs, so a
    // slow machine cannot change this result.
    EXPECT_EQ(b_status["isActivelyWriting"], false);
    EXPECT_EQ(b_status["totalFiles"], 1);
    // UDIDB has no Status.plist to take a state from.
    EXPECT_EQ(b_status["snapshotState"], nullptr);

    // Without a udid the folder modified last is watched (UDIDB's own time is newer).
    EXPECT_EQ(status_of(std::nullopt)["activeBackupName"], "UDIDB");

    // The window, against a given moment: 44 seconds is still writing, 45 is not, the future is not.
    auto newest = now - seconds(2);
    struct Case {
        const char* name;
        system_clock::time_point at;
        bool writing;
    };
    const Case cases[] = {
        { "44s", newest + seconds(44), true },
        { "45s", newest + seconds(45), false },
        { "future", newest - seconds(1), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Passing the moment in keeps the edge exact, since the real clock moves on between calls.
        // In the last case the newest entry lies one second after that moment, and a negative age
        // does not count as writing.
        EXPECT_EQ(backup::catalog::get_live_backup_status("UDIDA", c.at).is_actively_writing, c.writing);
    }
}

TEST(DesktopGlue, OpensTheFileManagerAndProbesAccess)
{
    qt::TempHome home;
    auto app = std::make_shared<HeadlessApplication>();
    fs::path root = home.data_home() / "MobileSync/Backup";

    // Before any backup the file manager opens where the folder will be, which is not made.
    EXPECT_EQ(qt::call(app, "open_finder_for_device").value(), true);
    fs::create_directories(root);
    EXPECT_EQ(qt::call(app, "open_finder_for_device").value(), true);
    // The opener records requests in order: the first call fell back to the home folder, and the
    // second found the backup folder.
    EXPECT_EQ(app->recording_opener().opened(),
        (std::vector<std::string> { "open:" + home.home().string(), "open:" + root.string() }));

    auto settings = qt::call(app, "open_full_disk_access_settings");
    EXPECT_TRUE(settings.ok);
    EXPECT_EQ(settings.value(), nullptr);

    auto access = qt::call(app, "check_full_disk_access");
    EXPECT_TRUE(access.ok);
    // Compared as raw text, which fixes the key order too. mobilesync_exists is true because the
    // folder was created earlier in this test.
    EXPECT_EQ(access.text, "{\"has_access\":true,\"mobilesync_exists\":true,\"permission_denied\":false}");
}
