// Folder sizes and the backup look, on real folders with links.
#include "backup/direct/backup_dir_facts.h"

#include "housekeeping_fixtures.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::housekeeping_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

TEST(MeasureDirSize, CountsRegularFilesWithoutFollowingLinks)
{
    qt::TempHome home;
    fs::path folder = home.root() / "backup";
    qt::write_file(folder / "Info.plist", std::string(100, 'i'));
    qt::write_file(folder / "ab/ab12", std::string(4096, 'x'));
    qt::write_file(folder / "ab/deeper/still/deeper/f", std::string(7, 'y'));
    qt::write_file(folder / "empty", "");
    fs::create_directories(folder / "cd");
    // Outside content reached through links is not the folder's.
    qt::write_file(home.root() / "outside/big", std::string(50000, 'z'));
    fs::create_symlink(home.root() / "outside/big", folder / "link-to-file");
    fs::create_directory_symlink(home.root() / "outside", folder / "link-to-folder");
    fs::create_symlink(home.root() / "missing", folder / "dangling");

    auto size = backup::direct::measure_dir_size(folder);
    EXPECT_EQ(size.total_bytes, 100u + 4096u + 7u);
    EXPECT_EQ(size.file_count, 4u);
    auto independent = tree_size(folder);
    EXPECT_EQ(size.total_bytes, independent.bytes);
    EXPECT_EQ(size.file_count, independent.files);

    // The folder itself may be a link; a missing folder or a file measures nothing.
    fs::create_directory_symlink(folder, home.root() / "alias");
    EXPECT_EQ(backup::direct::measure_dir_size(home.root() / "alias").file_count, 4u);
    EXPECT_EQ(backup::direct::measure_dir_size(home.root() / "nothing").file_count, 0u);
    EXPECT_EQ(backup::direct::measure_dir_size(folder / "Info.plist").total_bytes, 0u);
}

TEST(LooksLikeBackupDir, NeedsInfoPlistAndManifestDb)
{
    qt::TempHome home;
    fs::path base = home.root();
    qt::write_file(base / "both/Info.plist", "");
    qt::write_file(base / "both/Manifest.db", "");
    qt::write_file(base / "info-only/Info.plist", "");
    qt::write_file(base / "db-only/Manifest.db", "");
    fs::create_directories(base / "db-folder/Manifest.db");
    qt::write_file(base / "db-folder/Info.plist", "");
    qt::write_file(base / "dangling/Info.plist", "");
    fs::create_directories(base / "dangling");
    fs::create_symlink(base / "nowhere", base / "dangling/Manifest.db");
    fs::create_directory_symlink(base / "both", base / "alias");
    qt::write_file(base / "file", "");

    struct Case {
        const char* folder;
        bool looks;
    };
    const Case cases[] = {
        { "both", true },
        { "alias", true }, // the folder is followed through its link
        { "db-folder", true }, // any kind of entry will do
        { "info-only", false },
        { "db-only", false },
        { "dangling", false }, // a link to nothing has no metadata to read
        { "file", false },
        { "missing", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(backup::direct::looks_like_backup_dir(base / c.folder), c.looks);
    }
}
