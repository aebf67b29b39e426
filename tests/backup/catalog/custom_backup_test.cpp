#include "backup/catalog/custom_backup.h"

#include "backup/catalog/backup_locations.h"
#include "backup_builder.h"
#include "backup/direct/direct_backup_job.h"
#include "temp_home.h"
#include "tree_listing.h"

#include <functional>
#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::backup;
using namespace quarnel::backup_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {


FakeBackup dated(int day) {
    return with([day](FakeBackup& b) { b.last_backup_date = utc_microseconds(2025, 3, static_cast<unsigned>(day), 12, 0, 0); });
}

std::vector<std::string> registered(const qt::TempHome& home) {
    auto config = detail::parse_backup_locations(qt::read_file(home.data_home() / "Quarnel/backup_locations.json"));
    return config ? config->locations : std::vector<std::string> {};
}

// Sets the running direct backup's target for one scope.
class RunningBackup {
public:
    explicit RunningBackup(std::string target) {
        auto& slot = direct_backup::active_job();
        auto guard = slot.mutex.lock();
        slot.job = direct_backup::DirectBackupJob { .target_dir = std::move(target) };
    }
    ~RunningBackup() {
        auto& slot = direct_backup::active_job();
        auto guard = slot.mutex.lock();
        slot.job.reset();
    }
};

const std::string only_incomplete = "KQZ::BACKUP_DELETE_ONLY_INCOMPLETE::";

} // namespace

TEST(CustomBackupPath, FolderHoldingBackupsAnswersTheNewest) {
    qt::TempHome home;
    fs::path picked = home.root() / "picked";
    write_backup(picked / "OLDER", dated(3));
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

TEST(CustomBackupPath, UndatedBackupsComeLast) {
    qt::TempHome home;
    fs::path picked = home.root() / "picked";
    write_backup(picked / "UNDATED", with([](FakeBackup& b) { b.last_backup_date.reset(); }));
    write_backup(picked / "DATED", dated(1));
    EXPECT_EQ(check_custom_backup_path(picked.string()).value().id, "DATED");
}

TEST(CustomBackupPath, BackupItself) {
    qt::TempHome home;
    fs::path backup = home.root() / "UDID";
    write_backup(backup, with([](FakeBackup& b) { b.snapshot_state = "uploading"; }));
    write_backup(backup / "INNER", dated(20));
    auto summary = check_custom_backup_path(backup.string() + "/");
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(summary->id, "UDID");
    EXPECT_TRUE(summary->is_incomplete);
    EXPECT_EQ(registered(home), (std::vector<std::string> { backup.string() }));
}

TEST(CustomBackupPath, Errors) {
    qt::TempHome home;
    fs::path archive = home.root() / "archive";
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
        { (home.root() / "missing").string(), "KQZ::BACKUP_DIR_NOT_FOUND::" + (home.root() / "missing").string() },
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
    EXPECT_TRUE(registered(home).empty());
}

TEST(DeleteIncompleteBackup, RefusesAllButIncompleteDeviceBackups) {
    qt::TempHome home;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        { "Complete", [](const fs::path& f) { write_backup(f, {}); } },
        { "Encrypted", [](const fs::path& f) { write_backup(f, with([](FakeBackup& b) { b.encrypted = true; })); } },
        { "ExtractedArchive", [](const fs::path& f) { fs::create_directories(f / "Payload"); } },
        { "NotABackup", [](const fs::path& f) { write_text(f / "notes.txt", "keep me"); } },
        // An application bundle's folder or a project holds an Info.plist too.
        { "OrdinaryInfoPlist",
            [](const fs::path& f) {
                write_string_plist(f / "Info.plist", { { "CFBundleIdentifier", "org.example.app" }, { "CFBundleName", "App" } });
                write_text(f / "main.swift", "print(1)");
            } },
        { "OrdinaryStatusPlist", [](const fs::path& f) { write_string_plist(f / "Status.plist", { { "Mood", "fine" } }); } },
        { "InfoPlistNotAPlist", [](const fs::path& f) { write_text(f / "Info.plist", "# notes"); } },
        // An index of a device backup beside an Info.plist that names no device.
        { "InfoPlistNamingNoDeviceBesideAnIndex",
            [](const fs::path& f) {
                write_backup(f, with([](FakeBackup& b) { b.info = b.status = b.manifest_plist = false; }));
                write_string_plist(f / "Info.plist", {});
            } },
        // An interrupted backup holding what no backup holds.
        { "HoldsAUsersFile",
            [](const fs::path& f) {
                write_backup(f, with([](FakeBackup& b) { b.snapshot_state = "uploading"; }));
                write_text(f / "notes.txt", "mine");
            } },
        { "HoldsALink",
            [&](const fs::path& f) {
                write_backup(f, with([](FakeBackup& b) { b.manifest_db = b.manifest_plist = b.status = false; }));
                write_text(home.root() / "outside/precious.txt", "keep");
                fs::create_directory_symlink(home.root() / "outside", f / "link");
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = home.root() / c.name;
        fs::create_directories(folder);
        c.make(folder);
        auto before = qt::tree_listing(home.root());
        auto got = delete_incomplete_backup(folder.string());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), only_incomplete);
        EXPECT_EQ(qt::tree_listing(home.root()), before);
    }
}

TEST(DeleteIncompleteBackup, DeletesIncompleteDeviceBackups) {
    qt::TempHome home;
    write_text(home.root() / "outside/precious.txt", "keep");
    struct Case {
        const char* name;
        FakeBackup backup;
    };
    const Case cases[] = {
        { "InfoOnly", with([](FakeBackup& b) { b.manifest_db = b.manifest_plist = b.status = false; }) },
        { "Unfinished", with([](FakeBackup& b) { b.snapshot_state = "uploading"; }) },
        { "StatusOnly", with([](FakeBackup& b) { b.info = b.manifest_db = b.manifest_plist = false; }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = home.root() / c.name;
        write_backup(folder, c.backup);
        write_text(folder / "ab" / ("ab" + std::string(38, '0')), "stored file");
        auto before = qt::tree_listing(home.root());
        auto got = delete_incomplete_backup(folder.string());
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(qt::tree_listing(home.root()), qt::without(before, c.name));
    }
}

TEST(DeleteIncompleteBackup, OtherErrors) {
    qt::TempHome home;
    auto missing = delete_incomplete_backup((home.root() / "missing").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "KQZ::BACKUP_DIR_NOT_FOUND::" + (home.root() / "missing").string());

    fs::path corrupt = home.root() / "corrupt";
    write_backup(corrupt, with([](FakeBackup& b) { b.info = false; }));
    auto got = delete_incomplete_backup(corrupt.string());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "KQZ::BACKUP_CORRUPT::Info.plist: No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(corrupt / "Manifest.db"));
}

TEST(DeleteIncompleteBackup, RefusesALink) {
    qt::TempHome home;
    fs::path real = home.root() / "real";
    write_backup(real, with([](FakeBackup& b) { b.status = false; b.manifest_db = false; }));
    fs::create_directory_symlink(real, home.root() / "link");
    fs::create_directories(real / "ab");
    // Also a path that resolves through the link by its trailing "/", and one
    // that names the folder only through "..".
    for (const std::string& path : { (home.root() / "link").string(), (home.root() / "link").string() + "/",
             (home.root() / "link").string() + "/.", (real / "ab/..").string() }) {
        SCOPED_TRACE(path);
        auto got = delete_incomplete_backup(path);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), only_incomplete);
        EXPECT_TRUE(fs::is_symlink(home.root() / "link"));
        EXPECT_TRUE(fs::exists(real / "Info.plist"));
    }
    // The folder itself, with a trailing "/", goes.
    ASSERT_TRUE(delete_incomplete_backup(real.string() + "/"));
    EXPECT_FALSE(fs::exists(real));
}

TEST(DeleteIncompleteBackup, SparesTheRunningDirectBackup) {
    qt::TempHome home;
    fs::path target = home.root() / "target";
    fs::path device = target / "00008110-001A2D8E3C12801E";
    auto make = [&](const fs::path& folder) {
        write_backup(folder, with([](FakeBackup& b) { b.snapshot_state = "uploading"; }));
    };
    make(device);
    make(home.root() / "sibling");
    struct Case {
        const char* name;
        std::string target;
        fs::path folder;
        bool deleted;
    };
    const Case cases[] = {
        // The engine writes into the target's device sub-folder.
        { "DeviceFolderOfTheTarget", target.string(), device, false },
        { "TheTargetItself", device.string(), device, false },
        { "TargetGivenWithTrailingSlashAndDots", target.string() + "/./", device, false },
        // A folder that holds the target.
        { "HoldsTheTarget", (device / "not-yet-made").string(), device, false },
        { "Sibling", target.string(), home.root() / "sibling", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningBackup running(c.target);
        auto got = delete_incomplete_backup(c.folder.string());
        EXPECT_EQ(got.has_value(), c.deleted);
        if (!c.deleted) {
            EXPECT_EQ(got.error().text(), only_incomplete);
            EXPECT_TRUE(fs::exists(c.folder / "Info.plist"));
        } else {
            EXPECT_FALSE(fs::exists(c.folder));
        }
    }
    // Once the backup is over the folder can go.
    ASSERT_TRUE(delete_incomplete_backup(device.string()));
}
