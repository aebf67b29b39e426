// Raw backups under the known roots: the listing and the narrow deletion,
// on backups made by the generator.
#include "backup/raw_backups.h"

#include "backupgen.h"
#include "common/shared_helpers.h"
#include "housekeeping_fixtures.h"
#include "temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::housekeeping_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* outside_roots = "Güvenlik: Bu klasör bilinen yedek konumlarından biri içinde değil, bu araçla silinemez.";
constexpr const char* not_a_candidate = "Güvenlik: Bu klasör bir ham yedek klasörü değil, bu araçla silinemez.";
constexpr const char* active_backup = "Bu klasörde şu anda aktif bir yedekleme sürüyor; önce durdurun.";
constexpr const char* deleted = "Klasör kalıcı olarak silindi.";

// The system backup folder holds the generator's raw tree; a registered
// folder holds a backup below a plain folder, one directly, and a folder
// that is no backup; one more backup lies outside every root.
class RawBackups : public ::testing::Test {
protected:
    // Builds the tree that each test starts from. Nothing in it is shared between tests, so one
    // may delete folders without affecting the next. The generator steps use ASSERT because a
    // fatal failure in SetUp makes GoogleTest skip the test body, which would otherwise run
    // against a half-built tree.
    void SetUp() override {
        m_volumes.write();
        m_home.set_env("QUARNEL_VOLUME_ROOT", m_volumes.root().string());
        auto tree = qt::generate_preset("raw-tree", system_root());
        ASSERT_TRUE(tree) << tree.error();
        auto registered_tree = qt::generate_backups(
            { { "backups", { { { "folder", "target/BK1" } }, { { "folder", "sibling-backup" } } } },
                { "extras", { { { "path", "plain/readme.txt" }, { "text", "keep me" } } } } },
            registered());
        ASSERT_TRUE(registered_tree) << registered_tree.error();
        // A real backup, not a plain folder, so that a refusal to delete it can only come from its
        // place. It must stay unregistered for the outside-root cases to mean anything.
        auto outside = qt::generate_backups({ { "folder", "BK" } }, elsewhere());
        ASSERT_TRUE(outside) << outside.error();
        auto answer = call(m_app, "register_backup_location", { { "path", registered().string() } });
        ASSERT_TRUE(answer.ok) << answer.value;
    }

    fs::path system_root() const { return m_home.data_home() / "MobileSync/Backup"; }
    fs::path app_root() const { return m_home.data_home() / "Quarnel/Backups"; }
    fs::path registered() const { return m_home.root() / "registered"; }
    fs::path elsewhere() const { return m_home.root() / "elsewhere"; }
    fs::path complete_backup() const { return system_root() / "00008110-000000000000001E"; }

    // Hands back the whole answer without checking it, since callers expect refusals as often as
    // successes.
    Answer remove(const fs::path& path) { return call(m_app, "delete_raw_backup_folder", { { "path", path.string() } }); }

    // Indexes the listing by path so that tests can look candidates up in any order. A map would
    // silently swallow a second entry for the same path, hence the check before each insertion.
    std::map<std::string, json> listed() {
        auto answer = call(m_app, "list_raw_backup_candidates");
        EXPECT_TRUE(answer.ok);
        std::map<std::string, json> by_path;
        for (const auto& candidate : answer.value) {
            EXPECT_FALSE(by_path.contains(candidate["path"])) << candidate["path"];
            by_path[candidate["path"]] = candidate;
        }
        return by_path;
    }

    // The declaration order matters: m_volumes takes its folder from m_home.root(), so m_home has
    // to be constructed before it and destroyed after it.
    qt::TempHome m_home;
    FakeVolumes m_volumes { m_home.root() / "volumes" };
    std::shared_ptr<HeadlessApplication> m_app = std::make_shared<HeadlessApplication>();
};

} // namespace

TEST_F(RawBackups, ListsCandidatesUnderTheRootsWithTheirSizes) {
    // The same backup reached again through a link in a later root is listed once.
    fs::create_directories(app_root());
    fs::create_directory_symlink(complete_backup(), app_root() / "alias");

    // The trailing slash is deliberate. The candidate's own path has none, yet the table below
    // expects this backup to be active, so the two spellings must count as the same folder.
    RunningBackup running(registered().string() + "/sibling-backup/");
    auto found = listed();
    struct Expected {
        fs::path path;
        const char* display_name;
        bool complete;
        bool active;
    };
    // Folders are searched below the first level, and the entry is the backup itself: status-only
    // and nested do not appear, only the device folders inside them. The row for
    // only-manifest-plist shows a display name equal to the folder name.
    const Expected expected[] = {
        { complete_backup(), "Ayşe'nin iPhone'u", true, false },
        { system_root() / "nested/00008030-000000000000002E", "Nested", false, false },
        { system_root() / "only-manifest-plist", "only-manifest-plist", false, false },
        { system_root() / "info-only", "Test iPhone", false, false },
        { system_root() / "status-only/00008101-000000000000003E", "Below a status-only folder", false, false },
        { registered() / "target/BK1", "Test iPhone", true, false },
        { registered() / "sibling-backup", "Test iPhone", true, true },
    };
    // Together with the lookups below, the equal count rules out extras: the plain folder, the
    // backup outside the roots or the alias would make eight.
    EXPECT_EQ(found.size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.path.string());
        ASSERT_TRUE(found.contains(e.path.string()));
        const json& candidate = found[e.path.string()];
        // Size and file count are measured again from the disk rather than written down as
        // numbers. The check for more than zero files keeps an empty tree from matching a listing
        // that also reports nothing.
        TreeSize size = tree_size(e.path);
        EXPECT_GT(size.files, 0u);
        struct stat info {};
        ASSERT_EQ(::stat(e.path.c_str(), &info), 0);
        // Compares the whole object, so a key added to or dropped from the listing fails here too.
        // The time is compared in whole seconds.
        EXPECT_EQ(candidate, json({
            { "path", e.path.string() }, { "displayName", e.display_name }, { "sizeBytes", size.bytes },
            { "sizeFormatted", format_size(size.bytes) }, { "fileCount", size.files }, { "isComplete", e.complete },
            { "isActive", e.active }, { "lastModifiedEpochSecs", info.st_mtim.tv_sec },
        }));
    }
    EXPECT_FALSE(found.contains((app_root() / "alias").string()));
}

// The refusals run before any deletion, because store_folder lies inside complete_backup(), which
// the later deletion through the alias removes.
TEST_F(RawBackups, DeletesOnlyCandidatesInsideTheRoots) {
    fs::create_directories(app_root());
    fs::create_directory_symlink(complete_backup(), app_root() / "alias");
    fs::create_directory_symlink(elsewhere() / "BK", app_root() / "outside-link");
    fs::path store_folder; // a folder of the hashed store, inside a backup
    // Keeps whichever directory the iteration yields last. The order is unspecified, but any
    // subfolder of the backup serves the case.
    for (const auto& entry : fs::directory_iterator(complete_backup()))
        if (entry.is_directory()) store_folder = entry.path();
    ASSERT_FALSE(store_folder.empty());

    struct Case {
        const char* name;
        fs::path path;
        const char* answer;
        // An empty path means there is nothing to look for afterwards, as in the Missing row.
        fs::path kept; // still there afterwards
    };
    // LinkToOutside has a path under a root but is judged by where it leads. A root does not count
    // as being inside itself. FolderAboveABackup is refused although a backup lies below it, since
    // deleting it would take that backup along.
    const Case refused[] = {
        { "Missing", registered() / "missing", "Belirtilen klasör bulunamadı.", {} },
        { "OutsideEveryRoot", elsewhere() / "BK", outside_roots, elsewhere() / "BK/Manifest.db" },
        { "LinkToOutside", app_root() / "outside-link", outside_roots, elsewhere() / "BK/Manifest.db" },
        { "ARootItself", registered(), outside_roots, registered() / "sibling-backup/Manifest.db" },
        { "OrdinarySubFolder", registered() / "plain", not_a_candidate, registered() / "plain/readme.txt" },
        { "FolderAboveABackup", system_root() / "nested", not_a_candidate,
            system_root() / "nested/00008030-000000000000002E/Info.plist" },
        { "InsideABackup", store_folder, not_a_candidate, store_folder },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto answer = remove(c.path);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.answer);
        if (!c.kept.empty()) {
            EXPECT_TRUE(fs::exists(c.kept));
        }
    }

    // Through a link inside a root, the real folder goes.
    auto answer = remove(app_root() / "alias");
    EXPECT_EQ(answer.value, deleted);
    // Checks the link's target, because removing just the link would leave the backup on disk.
    EXPECT_FALSE(fs::exists(complete_backup()));
    EXPECT_EQ(remove(system_root() / "only-manifest-plist").value, deleted);
    EXPECT_EQ(remove(system_root() / "status-only/00008101-000000000000003E").value, deleted);
    // Deleting the device folder must leave its parent's own file in place.
    EXPECT_TRUE(fs::exists(system_root() / "status-only/Status.plist"));
}

TEST_F(RawBackups, NeverDeletesWhatTheRunningBackupWrites) {
    RunningBackup running((registered() / "target").string());
    struct Case {
        const char* name;
        fs::path path;
        const char* answer;
    };
    // The target holds BK1 one level down, like the nested folder refused elsewhere as no
    // candidate, yet here the answer is the active-backup one, so that check takes precedence. The
    // sibling shares the parent folder but not the target, and goes.
    const Case cases[] = {
        { "TheTarget", registered() / "target", active_backup },
        { "InsideTheTarget", registered() / "target/BK1", active_backup },
        { "ASibling", registered() / "sibling-backup", deleted },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remove(c.path).value, c.answer);
    }
    EXPECT_TRUE(fs::exists(registered() / "target/BK1/Manifest.db"));
    EXPECT_FALSE(fs::exists(registered() / "sibling-backup"));
    // Listed, but not active: the device folder is below the target, not the target.
    EXPECT_EQ(listed()[(registered() / "target/BK1").string()]["isActive"], false);
}

TEST_F(RawBackups, KnowsTheRoots) {
    fs::path usb = m_volumes.add_volume("YEDEK", true);
    m_volumes.add_volume("Dahili", false);
    m_volumes.add_volume("Macintosh HD", true);
    // SetUp wrote the volumes before these three were added, so they have to be written again
    // before the roots are asked for.
    m_volumes.write();
    // A registered folder equal to a root already listed is not listed twice.
    ASSERT_TRUE(call(m_app, "register_backup_location", { { "path", usb.string() + "/" } }).ok);
    auto roots = backup::known_backup_roots();
    // Comparing vectors fixes the order as well as the content. Of the three volumes only YEDEK is
    // expected: Dahili was added with false, and Macintosh HD is left out despite its true. The
    // registered folder is expected in canonical form, which matters when the temporary folder is
    // itself reached through a link.
    EXPECT_EQ(roots, (std::vector<fs::path> { system_root(), app_root(), m_home.downloads() / "iPhone_Backups",
                         fs::canonical(registered()), usb }));
}
