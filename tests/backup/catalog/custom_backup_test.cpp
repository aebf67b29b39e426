/*
 * Runs check_custom_backup_path on folders built in a temporary home and checks which backup it
 * answers, or which error text. Each test creates its TempHome first, builds folders below it,
 * then makes the call. Apart from the ranking test for undated backups, the tests also read the
 * locations file back through registered(), so they pin what a call records as well as what it
 * answers.
 */
#include "backup/catalog/custom_backup.h"

#include "backup/catalog/backup_locations.h"
#include "backup_builder.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::backup::catalog;
using namespace quarnel::backup_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// Only the day varies; the time stays at noon, so dated(14) must be shown as
// 2025-03-14T12:00:00+00:00.
FakeBackup dated(int day)
{
    return with([day](FakeBackup& b) {
        b.last_backup_date = utc_microseconds(2025, 3, static_cast<unsigned>(day), 12, 0, 0);
    });
}

// A file that does not parse gives an empty list, just like a file without locations.
std::vector<std::string> registered(const qt::TempHome& home)
{
    auto config
        = detail::parse_backup_locations(qt::read_file(home.data_home() / "Quarnel/backup_locations.json"));
    return config ? config->locations : std::vector<std::string> {};
}

} // namespace

TEST(CustomBackupPath, FolderHoldingBackupsAnswersTheNewest)
{
    qt::TempHome home;
    fs::path picked = home.root() / "picked";
    write_backup(picked / "OLDER", dated(3));
    // Noon is later than the builder's default date, 09:26:53 on the same day, which ARCHIVE
    // keeps.
    write_backup(picked / "NEWER", dated(14));
    write_backup(picked / "UNDATED", with([](FakeBackup& b) { b.last_backup_date.reset(); }));
    write_backup(picked / "ARCHIVE", {});
    fs::create_directory(picked / "ARCHIVE/Payload");
    fs::create_directories(picked / "not a backup");

    auto summary = check_custom_backup_path(picked.string());
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(summary->id, "NEWER");
    EXPECT_EQ(summary->path, (picked / "NEWER").string());
    EXPECT_EQ(summary->last_backup_date, "2025-03-14T12:00:00+00:00");
    // The folder and the chosen backup are registered, nothing else.
    EXPECT_EQ(registered(home), (std::vector<std::string> { picked.string(), (picked / "NEWER").string() }));
}

TEST(CustomBackupPath, UndatedBackupsComeLast)
{
    qt::TempHome home;
    fs::path picked = home.root() / "picked";
    write_backup(picked / "UNDATED", with([](FakeBackup& b) { b.last_backup_date.reset(); }));
    write_backup(picked / "DATED", dated(1));
    EXPECT_EQ(check_custom_backup_path(picked.string()).value().id, "DATED");
}

TEST(CustomBackupPath, BackupItself)
{
    qt::TempHome home;
    fs::path backup = home.root() / "UDID";
    write_backup(backup, with([](FakeBackup& b) { b.snapshot_state = "uploading"; }));
    // Dated the 20th, after the outer backup's default of the 14th, so a search that went inside
    // would answer INNER.
    write_backup(backup / "INNER", dated(20));
    // The trailing "/" must not reach the id or the registered path: the file name of "UDID/" as a
    // path is empty.
    auto summary = check_custom_backup_path(backup.string() + "/");
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(summary->id, "UDID");
    EXPECT_TRUE(summary->is_incomplete);
    EXPECT_EQ(registered(home), (std::vector<std::string> { backup.string() }));
}

TEST(CustomBackupPath, Errors)
{
    qt::TempHome home;
    fs::path archive = home.root() / "archive";
    // The Metadata folder alone is enough for the extracted-archive error.
    fs::create_directories(archive / "Metadata");
    fs::path corrupt = home.root() / "corrupt";
    write_backup(corrupt, with([](FakeBackup& b) { b.info = false; }));
    fs::path empty = home.root() / "empty";
    fs::create_directories(empty / "sub");
    write_text(home.root() / "file", "x");
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        { (home.root() / "missing").string(),
            "KQZ::BACKUP_DIR_NOT_FOUND::" + (home.root() / "missing").string() },
        { (home.root() / "file").string(), "KQZ::BACKUP_DIR_NOT_FOUND::" + (home.root() / "file").string() },
        { archive.string(), "KQZ::BACKUP_EXTRACTED_ARCHIVE::" + archive.string() },
        // A corrupt backup is not reported as such: nothing valid was found.
        { corrupt.string(), "KQZ::BACKUP_NOT_VALID::" + corrupt.string() },
        { empty.string(), "KQZ::BACKUP_NOT_VALID::" + empty.string() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = check_custom_backup_path(c.path);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), c.error);
    }
    // One check after the loop covers all five failures: a rejected path must leave nothing
    // registered.
    EXPECT_TRUE(registered(home).empty());
}
