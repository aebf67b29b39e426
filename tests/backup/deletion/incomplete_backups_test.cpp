/*
 * Checks on real folders in a temporary home which folders delete_incomplete_backup removes and
 * which it refuses. The tests build backups with write_backup, leaving out parts of a FakeBackup
 * or setting its snapshot state, and then pass a path to the call. A refusal has to give one fixed
 * error text and leave the folder in place. The first two tests also compare listings of the whole
 * home, so a change next to the folder would show too. The last test puts a running backup into
 * the state handed to the call, because the outcome depends on that state as well as on the disk.
 */
#include "backup/deletion/incomplete_backups.h"

#include "backup/direct/direct_backup_job.h"
#include "backup_builder.h"
#include "housekeeping_fixtures.h"
#include "temp_home.h"
#include "test_registries.h"
#include "tree_listing.h"

#include <functional>
#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::backup::deletion;
using namespace quarnel::backup_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// The tests compare the whole error text with this, so a refusal may carry no detail after the
// last "::".
const std::string only_incomplete_prefix = "KQZ::BACKUP_DELETE_ONLY_INCOMPLETE::";

} // namespace

// Every case gets a folder named after it in one shared home, so the folders of earlier cases stay
// there and are part of the later listings.
TEST(DeleteIncompleteBackup, RefusesAllButIncompleteDeviceBackups)
{
    qt::TempHome home;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        { "Complete", [](const fs::path& f) { write_backup(f, {}); } },
        { "Encrypted",
            [](const fs::path& f) { write_backup(f, with([](FakeBackup& b) { b.encrypted = true; })); } },
        { "ExtractedArchive", [](const fs::path& f) { fs::create_directories(f / "Payload"); } },
        { "NotABackup", [](const fs::path& f) { write_text(f / "notes.txt", "keep me"); } },
        // An application bundle's folder or a project holds an Info.plist too.
        { "OrdinaryInfoPlist",
            [](const fs::path& f) {
                write_string_plist(f / "Info.plist",
                    { { "CFBundleIdentifier", "org.example.app" }, { "CFBundleName", "App" } });
                write_text(f / "main.swift", "print(1)");
            } },
        { "OrdinaryStatusPlist",
            [](const fs::path& f) {
                write_string_plist(f / "Status.plist", { { "Mood", "fine" } });
            } },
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
                // The "uploading" state alone makes a backup that can be deleted, as the
                // "Unfinished" case of the next test shows. The added notes.txt is therefore what
                // causes the refusal.
                write_backup(f, with([](FakeBackup& b) { b.snapshot_state = "uploading"; }));
                write_text(f / "notes.txt", "mine");
            } },
        { "HoldsALink",
            [&](const fs::path& f) {
                // These are the flags of the "InfoOnly" case that gets deleted below, so only the
                // link makes the difference here.
                write_backup(
                    f, with([](FakeBackup& b) { b.manifest_db = b.manifest_plist = b.status = false; }));
                write_text(home.root() / "outside/precious.txt", "keep");
                fs::create_directory_symlink(home.root() / "outside", f / "link");
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = home.root() / c.name;
        fs::create_directories(folder);
        c.make(folder);
        // Listed after make() has run, since a case may also create entries outside its own
        // folder, as "HoldsALink" does with "outside". Taken any earlier, the listing would differ
        // even after a correct refusal.
        auto before = qt::tree_listing(home.root());
        auto got = delete_incomplete_backup(qt::test_direct_backup(), folder.string());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), only_incomplete_prefix);
        EXPECT_EQ(qt::tree_listing(home.root()), before);
    }
}

TEST(DeleteIncompleteBackup, DeletesIncompleteDeviceBackups)
{
    qt::TempHome home;
    // No link leads here. The file is in the listings so that a deletion reaching beyond the
    // case's folder would be noticed.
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
        // The name has 40 characters, "ab" and 38 zeros, and lies in a folder named after its
        // first two. A file of this form must not block the deletion, unlike the notes.txt of the
        // refused case above.
        write_text(folder / "ab" / ("ab" + std::string(38, '0')), "stored file");
        auto before = qt::tree_listing(home.root());
        auto got = delete_incomplete_backup(qt::test_direct_backup(), folder.string());
        ASSERT_TRUE(got) << got.error().text();
        // The expected tree is the earlier listing less this case's entries, which checks both
        // that the folder went completely and that everything else stayed.
        EXPECT_EQ(qt::tree_listing(home.root()), qt::without(before, c.name));
    }
}

TEST(DeleteIncompleteBackup, OtherErrors)
{
    qt::TempHome home;
    auto missing = delete_incomplete_backup(qt::test_direct_backup(), (home.root() / "missing").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "KQZ::BACKUP_DIR_NOT_FOUND::" + (home.root() / "missing").string());

    fs::path corrupt = home.root() / "corrupt";
    // Only Info.plist is left out here. "StatusOnly" above lacks it too but has no manifest files
    // either, and is deleted; with the manifests present the same gap is reported as corrupt and
    // the folder is kept.
    write_backup(corrupt, with([](FakeBackup& b) { b.info = false; }));
    auto got = delete_incomplete_backup(qt::test_direct_backup(), corrupt.string());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "KQZ::BACKUP_CORRUPT::Info.plist: No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(corrupt / "Manifest.db"));
}

TEST(DeleteIncompleteBackup, RefusesALink)
{
    qt::TempHome home;
    fs::path real = home.root() / "real";
    // Incomplete and deletable by its plain path, which the end of the test proves. The refusals
    // in the loop thus come from the form of the path and not from the contents.
    write_backup(real, with([](FakeBackup& b) {
        b.status = false;
        b.manifest_db = false;
    }));
    fs::create_directory_symlink(real, home.root() / "link");
    // "ab" has to exist for "real/ab/.." to resolve to the folder at all; otherwise that path
    // would simply name nothing.
    fs::create_directories(real / "ab");
    // Also a path that resolves through the link by its trailing "/", and one
    // that names the folder only through "..".
    for (const std::string& path : { (home.root() / "link").string(), (home.root() / "link").string() + "/",
             (home.root() / "link").string() + "/.", (real / "ab/..").string() }) {
        SCOPED_TRACE(path);
        auto got = delete_incomplete_backup(qt::test_direct_backup(), path);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), only_incomplete_prefix);
        EXPECT_TRUE(fs::is_symlink(home.root() / "link"));
        EXPECT_TRUE(fs::exists(real / "Info.plist"));
    }
    // The folder itself, with a trailing "/", goes.
    ASSERT_TRUE(delete_incomplete_backup(qt::test_direct_backup(), real.string() + "/"));
    EXPECT_FALSE(fs::exists(real));
}

TEST(DeleteIncompleteBackup, SparesTheRunningDirectBackup)
{
    qt::TempHome home;
    fs::path target = home.root() / "target";
    fs::path device = target / "00008110-001A2D8E3C12801E";
    // Both folders get the same unfinished backup, so that only their position relative to the
    // running job's target can decide the outcome.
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
    // The first four cases share the device folder and rely on each refusal leaving it in place.
    // In "HoldsTheTarget" the target does not exist yet, so the check has to work without finding
    // it on disk.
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
        // Lives until the end of this pass of the loop, so each case has just its own target
        // running, and none is left for the deletion after the loop.
        housekeeping_test::RunningBackup running(qt::test_direct_backup(), c.target);
        auto got = delete_incomplete_backup(qt::test_direct_backup(), c.folder.string());
        EXPECT_EQ(got.has_value(), c.deleted);
        if (!c.deleted) {
            EXPECT_EQ(got.error().text(), only_incomplete_prefix);
            EXPECT_TRUE(fs::exists(c.folder / "Info.plist"));
        } else {
            EXPECT_FALSE(fs::exists(c.folder));
        }
    }
    // Once the backup is over the folder can go.
    ASSERT_TRUE(delete_incomplete_backup(qt::test_direct_backup(), device.string()));
}
