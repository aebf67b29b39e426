// Raw backups under the known roots: the listing and the narrow deletion,
// on backups made by the generator.
#include "backup/raw/raw_backups.h"

#include "backup/catalog/mounted_volumes.h"
#include "platform/volumes.h"

#include "backupgen.h"
#include "command_call.h"
#include "core/byte_counts.h"
#include "housekeeping_fixtures.h"
#include "temp_home.h"
#include "tree_listing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::housekeeping_test;
using namespace quarnel::core;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* deleted = "Klasör kalıcı olarak silindi.";

// The system backup folder holds the generator's raw tree; a registered
// folder holds a backup below a plain folder, one directly, and a folder
// that is no backup; one more backup lies outside every root.
class RawBackups : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_volumes.write();
        m_home.set_env("QUARNEL_VOLUME_ROOT", m_volumes.root().string());
        auto tree = qt::generate_preset("raw-tree", system_root());
        ASSERT_TRUE(tree) << tree.error();
        auto registered_tree = qt::generate_backups(
            { { "backups", { { { "folder", "target/BK1" } }, { { "folder", "sibling-backup" } } } },
                { "extras", { { { "path", "plain/readme.txt" }, { "text", "keep me" } } } } },
            registered());
        ASSERT_TRUE(registered_tree) << registered_tree.error();
        auto outside = qt::generate_backups({ { "folder", "BK" } }, elsewhere());
        ASSERT_TRUE(outside) << outside.error();
        // A real backup below a folder that holds only a Status.plist (beside
        // the generator's stray Info.plist and empty Manifest.db one).
        auto below_status
            = qt::generate_backups({ { "folder", "00008101-000000000000004E" },
                                       { "device", { { "deviceName", "Below a status-only folder" } } } },
                system_root() / "status-only");
        ASSERT_TRUE(below_status) << below_status.error();
        auto answer = qt::call(m_app, "register_backup_location", { { "path", registered().string() } });
        ASSERT_TRUE(answer.ok) << answer.value();
    }

    fs::path system_root() const { return m_home.data_home() / "MobileSync/Backup"; }
    fs::path app_root() const { return m_home.data_home() / "Quarnel/Backups"; }
    fs::path registered() const { return m_home.root() / "registered"; }
    fs::path elsewhere() const { return m_home.root() / "elsewhere"; }
    fs::path complete_backup() const { return system_root() / "00008110-000000000000001E"; }

    qt::Reply remove(const fs::path& path)
    {
        return qt::call(m_app, "delete_raw_backup_folder", { { "path", path.string() } });
    }

    std::map<std::string, json> listed()
    {
        auto answer = qt::call(m_app, "list_raw_backup_candidates");
        EXPECT_TRUE(answer.ok);
        std::map<std::string, json> by_path;
        for (const auto& candidate : answer.value()) {
            EXPECT_FALSE(by_path.contains(candidate["path"])) << candidate["path"];
            by_path[candidate["path"]] = candidate;
        }
        return by_path;
    }

    qt::TempHome m_home;
    FakeVolumes m_volumes { m_home.root() / "volumes" };
    std::shared_ptr<HeadlessApplication> m_app = std::make_shared<HeadlessApplication>();
};

} // namespace

TEST_F(RawBackups, ListsCandidatesUnderTheRootsWithTheirSizes)
{
    // The same backup reached again through a link in a later root is listed once.
    fs::create_directories(app_root());
    fs::create_directory_symlink(complete_backup(), app_root() / "alias");

    RunningBackup running(m_app->services().direct_backup(), registered().string() + "/sibling-backup/");
    auto found = listed();
    struct Expected {
        fs::path path;
        const char* display_name;
        bool complete;
        bool active;
    };
    const Expected expected[] = {
        { complete_backup(), "Ayşe'nin iPhone'u", true, false },
        { system_root() / "nested/00008030-000000000000002E", "Nested", false, false },
        { system_root() / "only-manifest-plist", "only-manifest-plist", false, false },
        { system_root() / "info-only", "Test iPhone", false, false },
        { system_root() / "status-only/00008101-000000000000004E", "Below a status-only folder", true,
            false },
        { registered() / "target/BK1", "Test iPhone", true, false },
        { registered() / "sibling-backup", "Test iPhone", true, true },
    };
    EXPECT_EQ(found.size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.path.string());
        ASSERT_TRUE(found.contains(e.path.string()));
        const json& candidate = found[e.path.string()];
        TreeSize size = tree_size(e.path);
        EXPECT_GT(size.files, 0u);
        struct stat info { };
        ASSERT_EQ(::stat(e.path.c_str(), &info), 0);
        EXPECT_EQ(candidate,
            json({
                { "path", e.path.string() },
                { "displayName", e.display_name },
                { "sizeBytes", size.bytes },
                { "sizeFormatted", format_size(size.bytes) },
                { "fileCount", size.files },
                { "isComplete", e.complete },
                { "isActive", e.active },
                { "lastModifiedEpochSecs", info.st_mtim.tv_sec },
            }));
    }
    EXPECT_FALSE(found.contains((app_root() / "alias").string()));
    // Its Info.plist names no device and its Manifest.db is no database.
    EXPECT_FALSE(found.contains((system_root() / "status-only/00008101-000000000000003E").string()));
}

TEST_F(RawBackups, DeletesOnlyCandidatesInsideTheRoots)
{
    fs::create_directories(app_root());
    fs::create_directory_symlink(complete_backup(), app_root() / "alias");
    fs::create_directory_symlink(elsewhere() / "BK", app_root() / "outside-link");
    fs::path store_folder; // a folder of the hashed store, inside a backup
    for (const auto& entry : fs::directory_iterator(complete_backup()))
        if (entry.is_directory()) store_folder = entry.path();
    ASSERT_FALSE(store_folder.empty());

    struct Case {
        const char* name;
        fs::path path;
        const char* answer;
    };
    const Case refused[] = {
        { "Missing", registered() / "missing", "Belirtilen klasör bulunamadı." },
        { "OutsideEveryRoot", elsewhere() / "BK", outside_roots_text },
        { "LinkToOutside", app_root() / "outside-link", outside_roots_text },
        { "ARootItself", registered(), outside_roots_text },
        { "OrdinarySubFolder", registered() / "plain", not_a_raw_backup_text },
        { "FolderAboveABackup", system_root() / "nested", not_a_raw_backup_text },
        { "InsideABackup", store_folder, not_a_raw_backup_text },
        // A link is never followed, not even to a backup inside a root.
        { "LinkToABackup", app_root() / "alias", not_a_raw_backup_text },
        { "NoDeviceBackup", system_root() / "status-only/00008101-000000000000003E", not_a_raw_backup_text },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto before = qt::tree_listing(m_home.root());
        auto answer = remove(c.path);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value(), c.answer);
        EXPECT_EQ(qt::tree_listing(m_home.root()), before);
    }

    for (const fs::path& folder : { complete_backup(), system_root() / "only-manifest-plist",
             system_root() / "status-only/00008101-000000000000004E" }) {
        SCOPED_TRACE(folder.string());
        auto before = qt::tree_listing(m_home.root());
        EXPECT_EQ(remove(folder).value(), deleted);
        EXPECT_EQ(qt::tree_listing(m_home.root()),
            qt::without(before, folder.lexically_relative(m_home.root()).native()));
    }
}

TEST_F(RawBackups, NeverDeletesWhatTheRunningBackupWrites)
{
    RunningBackup running(m_app->services().direct_backup(), (registered() / "target").string());
    struct Case {
        const char* name;
        fs::path path;
        const char* answer;
    };
    const Case cases[] = {
        { "TheTarget", registered() / "target", active_backup_text },
        { "InsideTheTarget", registered() / "target/BK1", active_backup_text },
        { "ASibling", registered() / "sibling-backup", deleted },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remove(c.path).value(), c.answer);
    }
    EXPECT_TRUE(fs::exists(registered() / "target/BK1/Manifest.db"));
    EXPECT_FALSE(fs::exists(registered() / "sibling-backup"));
    // Listed, but not active: the device folder is below the target, not the target.
    EXPECT_EQ(listed()[(registered() / "target/BK1").string()]["isActive"], false);
}

// The volume list and the raw-backup scan hide the same volumes by one rule:
// never the startup volume, told by its device or by its own label; an
// unlabelled "/" has no name, so a disk called as a file manager calls such a
// "/" is a disk like any other. Internal disks are neither offered nor scanned.
TEST(BackupVolumes, TheListAndTheRawScanHideTheSameVolumes)
{
    struct Case {
        const char* name;
        const char* startup_label; // escaped as udev writes it; null: none
        std::vector<std::string> offered;
    };
    const Case cases[] = {
        { "UnlabelledStartup", nullptr, { "YEDEK", "File System", "Sistem Diski" } },
        { "LabelledStartup", "Sistem\\x20Diski", { "YEDEK", "File System" } },
        { "LabelledFileSystem", "File\\x20System", { "YEDEK", "Sistem Diski" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qt::TempHome home;
        FakeVolumes volumes(home.root() / "volumes");
        if (c.startup_label) volumes.label_startup_volume(c.startup_label);
        volumes.add_volume("YEDEK", true);
        volumes.add_volume("Dahili", false);
        volumes.add_volume("File System", true);
        volumes.add_volume("Sistem Diski", true);
        volumes.add_root_bind("root-again");
        volumes.write();
        home.set_env("QUARNEL_VOLUME_ROOT", volumes.root().string());

        std::vector<std::string> listed;
        for (const auto& volume : backup::catalog::list_mounted_volumes())
            if (volume.kind == backup::catalog::MountedVolumeKind::External) listed.push_back(volume.name);
        std::vector<std::string> scanned;
        for (const auto& root : backup::raw::known_backup_roots())
            if (platform::path_is_within(root, volumes.media())) scanned.push_back(root.filename().string());
        EXPECT_EQ(listed, c.offered);
        EXPECT_EQ(scanned, c.offered);
    }
}

TEST_F(RawBackups, KnowsTheRoots)
{
    fs::path usb = m_volumes.add_volume("YEDEK", true);
    m_volumes.add_volume("Dahili", false);
    // The startup volume seen again through a bind mount is never a root; an
    // external disk is one whatever its name, also the name file managers
    // give an unlabelled startup volume.
    m_volumes.add_root_bind("sistem");
    fs::path named_like_startup = m_volumes.add_volume("File System", true);
    m_volumes.write();
    // A registered folder equal to a root already listed is not listed twice.
    ASSERT_TRUE(qt::call(m_app, "register_backup_location", { { "path", usb.string() + "/" } }).ok);
    auto roots = backup::raw::known_backup_roots();
    EXPECT_EQ(roots,
        (std::vector<fs::path> { system_root(), app_root(), m_home.downloads() / "iPhone_Backups",
            fs::canonical(registered()), usb, named_like_startup }));
}
