// Which backup folder under a root the direct backup watches and verifies.
#include "backup/direct/backup_dir_facts.h"
#include "housekeeping_fixtures.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::backup::direct;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;

namespace {

void make_backup(const fs::path& folder, std::chrono::system_clock::time_point manifest_time)
{
    qt::write_file(folder / "Info.plist", "<plist/>");
    qt::write_file(folder / "Manifest.db", "db");
    housekeeping_test::set_mtime(folder / "Manifest.db", manifest_time);
}

} // namespace

TEST(FindNewestBackupDir, PicksTheDevicesFolderOrTheNewest)
{
    qt::TempHome home;
    fs::path root = home.root() / "root";
    auto t = std::chrono::system_clock::now() - std::chrono::hours(1);
    make_backup(root / "00008110-000A", t);
    make_backup(root / "older", t - std::chrono::minutes(5));
    qt::write_file(root / "notabackup/Manifest.db", "db");
    qt::write_file(home.root() / "outside/Info.plist", "");
    qt::write_file(home.root() / "outside/Manifest.db", "");

    EXPECT_EQ(find_newest_backup_dir(root, "00008110-000A"), root / "00008110-000A");
    // With a UDID only its folder counts, and only a UDID of the device form is joined.
    EXPECT_EQ(find_newest_backup_dir(root, "00008110-000B"), std::nullopt);
    EXPECT_EQ(find_newest_backup_dir(root, "../outside"), std::nullopt);
    EXPECT_EQ(find_newest_backup_dir(root, std::nullopt), root / "00008110-000A");
    EXPECT_EQ(find_newest_backup_dir(home.root() / "missing", std::nullopt), std::nullopt);

    // Of equal times the one listed later wins.
    make_backup(root / "older", t);
    std::optional<fs::path> last;
    for (const auto& entry : fs::directory_iterator(root))
        if (looks_like_backup_dir(entry.path())) last = entry.path();
    EXPECT_EQ(find_newest_backup_dir(root, std::nullopt), last);
}
