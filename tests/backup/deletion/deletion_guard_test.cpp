// The deletion guard as the user meets it through the deleting commands: each
// case is built in a temporary home, and the listing of the whole tree (paths,
// kinds, sizes and content hashes) is compared before and after the call.
#include "backup/deletion/deletion_guard.h"
#include "backup/deletion/incomplete_backups.h"
#include "backup/raw/prune_raw_backup.h"
#include "backup/raw/raw_backups.h"
#include "runtime/scratch_area.h"

#include "backupgen.h"
#include "command_call.h"
#include "housekeeping_fixtures.h"
#include "temp_home.h"
#include "tree_listing.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <set>
#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::housekeeping_test;
using namespace quarnel::runtime;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Nothing follows the last "::", so the answer does not tell why a folder was refused. Cases
// refused on quite different grounds expect this same text, compared with the whole answer.
constexpr const char* only_incomplete = "KQZ::BACKUP_DELETE_ONLY_INCOMPLETE::";
const std::string invalid_path(backup::deletion::invalid_deletion_path_text);

// What a device writes into Info.plist, as far as the guard reads it.
const json device_info = { { "Device Name", "Ayşe'nin iPhone'u" }, { "Product Type", "iPhone14,5" },
    { "Target Identifier", "00008110-001A2D8E3C12801E" },
    { "Unique Identifier", "00008110-001A2D8E3C12801E" } };
// A finished state does not make a backup complete for the guard: the victim folder below has this
// beside its Info.plist and is still deleted as an incomplete backup.
const json finished_status = { { "SnapshotState", "finished" } };

// The path is relative to the temporary root the generator writes into, not absolute like the
// paths passed to the commands.
json plist_extra(const std::string& path, const json& value)
{
    return { { "path", path }, { "plist", value }, { "format", "xml" } };
}
json text_extra(const std::string& path, const std::string& text)
{
    return { { "path", path }, { "text", text } };
}

class DeletionGuard : public ::testing::Test {
protected:
    // Runs after the members are built, so the application already exists when the volume variable
    // is set. The volume list is written here for tests that add no volume; one that does has to
    // write it again.
    void SetUp() override
    {
        m_volumes.write();
        m_home.set_env("QUARNEL_VOLUME_ROOT", m_volumes.root().string());
        // Asking for the scratch root creates it; have it there before any listing.
        ASSERT_TRUE(scratch_root());
    }
#if QUARNEL_TEST_HOOKS
    // The hooks capture locals of their test by reference. One left behind by a test that ended
    // early would reach destroyed objects at the next deletion.
    void TearDown() override
    {
        backup::deletion::set_deletion_test_hook({});
    }
#endif

    // Generates the tree (backups and loose entries) into the temporary root.
    void generate(const json& tree)
    {
        // A failed assertion here returns from this helper only, and the test goes on with
        // whatever tree was made, so this failure is the one to read first.
        auto made = qt::generate_backups(tree, m_home.root());
        ASSERT_TRUE(made) << made.error();
    }
    std::string in_root(const std::string& relative) const
    {
        return (m_home.root() / relative).string();
    }
    // Starts at the temporary root, not at the folder under test, so a removal in the home or on a
    // fake volume shows as well.
    std::map<std::string, std::string> listing() const
    {
        return qt::tree_listing(m_home.root());
    }

    qt::Reply command(const std::string& name, const std::string& key, const std::string& path)
    {
        return qt::call(m_app, name, { { key, path } });
    }

    // The order matters: the volumes are built from this home's root, so it has to come first, and
    // it is destroyed after the application and the volumes.
    qt::TempHome m_home;
    FakeVolumes m_volumes { m_home.root() / "volumes" };
    std::shared_ptr<HeadlessApplication> m_app = std::make_shared<HeadlessApplication>();
};

} // namespace

TEST_F(DeletionGuard, DeleteIncompleteBackupTakesNothingThatIsNoDeviceBackup)
{
    fs::path volume = m_volumes.add_volume("YEDEK", true);
    fs::path card = m_volumes.add_volume("KART", true);
    // The volumes were added after SetUp had written the list, so it is written again.
    m_volumes.write();
    const std::string volume_rel = volume.lexically_relative(m_home.root()).native();
    const std::string card_rel = card.lexically_relative(m_home.root()).native();
    // The backup on the first volume is what makes that volume's root hold one, and its Info.plist
    // is the target of the link in home/Documents/linked.
    generate({
        { "backups", { { { "folder", volume_rel + "/00008110-001A2D8E3C12801E" } } } },
        { "extras",
            {
                // The user's folders, each with one copied device Info.plist.
                text_extra("home/notes.txt", "mine"),
                plist_extra("home/Info.plist", device_info),
                text_extra("home/Downloads/report.pdf", "%PDF"),
                plist_extra("home/Downloads/Info.plist", device_info),
                plist_extra(volume_rel + "/Info.plist", device_info),
                text_extra("home/Documents/notes/todo.txt", "buy milk"),
                plist_extra("home/Documents/notes/Info.plist", device_info),
                // Only a Status.plist, or only an Info.plist that is a link to a device's.
                text_extra("home/Documents/status/todo.txt", "call"),
                plist_extra("home/Documents/status/Status.plist", finished_status),
                { { "path", "home/Documents/linked/Info.plist" },
                    { "symlink", volume.string() + "/00008110-001A2D8E3C12801E/Info.plist" } },
                // Folders holding only what an interrupted backup holds, which are
                // still never taken: a volume root, a home folder, the Downloads folder.
                plist_extra(card_rel + "/Info.plist", device_info),
                plist_extra(card_rel + "/Status.plist", finished_status),
                plist_extra("bare-home/Info.plist", device_info),
                plist_extra("bare-home/Status.plist", finished_status),
                plist_extra("downloads/Info.plist", device_info),
                plist_extra("downloads/Status.plist", finished_status),
                // A real interrupted backup, and the ways of naming it that are refused.
                plist_extra("victim/Info.plist", device_info),
                plist_extra("victim/Status.plist", finished_status),
                { { "path", "victim-link" }, { "symlink", in_root("victim") } },
                { { "path", "via" }, { "symlink", m_home.root().string() } },
            } },
    });

    struct Case {
        const char* name;
        std::string path;
        std::string answer;
        // Calling an empty std::function throws, so cases without preparation get one that does
        // nothing.
        std::function<void()> prepare = [] {};
    };
    // The NUL byte and the relative path are refused as invalid paths; the others are well formed
    // and fail on what they name or how they get there. The victim itself can be deleted, as the
    // end of the test shows, so its aliases fail for being aliases.
    const Case cases[] = {
        { "TheHomeFolder", m_home.home().string(), only_incomplete },
        { "Downloads", m_home.downloads().string(), only_incomplete },
        { "AVolumeRootHoldingABackup", volume.string(), only_incomplete },
        { "AFolderOfNotes", in_root("home/Documents/notes"), only_incomplete },
        { "OnlyAStatusPlist", in_root("home/Documents/status"), only_incomplete },
        { "InfoPlistIsALinkToADevicesOne", in_root("home/Documents/linked"), only_incomplete },
        { "AVolumeRootThatLooksLikeABackup", card.string(), only_incomplete },
        { "AHomeThatLooksLikeABackup", in_root("bare-home"), only_incomplete,
            [&] { m_home.set_env("HOME", in_root("bare-home")); } },
        { "DownloadsThatLooksLikeABackup", in_root("downloads"), only_incomplete,
            [&] { m_home.set_env("XDG_DOWNLOAD_DIR", in_root("downloads")); } },
        // The text cut at the NUL byte names the interrupted backup.
        { "ANulByte", in_root("victim") + std::string(1, '\0') + "/elsewhere", invalid_path },
        { "ARelativePath", "victim", invalid_path },
        { "TheLinkToIt", in_root("victim-link"), only_incomplete },
        { "TheLinkToItWithASlash", in_root("victim-link") + "/", only_incomplete },
        { "ThroughALinkOnTheWay", in_root("via/victim"), only_incomplete },
        { "ThroughDotDot", in_root("home/../victim"), only_incomplete },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        auto before = listing();
        auto answer = command("delete_incomplete_backup", "backupPath", c.path);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value(), c.answer);
        EXPECT_EQ(listing(), before);
        // Undoes what a case prepared, so that a home or Downloads folder protected in one case
        // does not decide the next. HOME returns to the fixture's home, and the Downloads variable
        // is unset.
        m_home.set_env("HOME", m_home.home().string());
        m_home.set_env("XDG_DOWNLOAD_DIR", std::nullopt);
    }

    // A path that is not UTF-8 cannot travel as JSON; the body refuses it all the same.
    std::string not_utf8 = in_root("yedek\xff");
    fs::create_directories(not_utf8);
    fs::copy(in_root("victim/Info.plist"), not_utf8 + "/Info.plist");
    // Taken anew because the folder just made is in none of the loop's listings. It serves the
    // deletion below too, since the refusal in between must change nothing.
    auto before = listing();
    auto refused = backup::deletion::delete_incomplete_backup(m_app->services().direct_backup(), not_utf8);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), invalid_path);
    EXPECT_EQ(listing(), before);

    // Named plainly, the interrupted backup goes, and nothing else.
    auto answer = command("delete_incomplete_backup", "backupPath", in_root("victim"));
    EXPECT_TRUE(answer.ok) << answer.value();
    // The link to the victim stays behind and now points at nothing: the folder goes, links to it
    // elsewhere do not.
    EXPECT_EQ(listing(), qt::without(before, "victim"));
}

TEST_F(DeletionGuard, DeletesARealIncompleteBackupWithWhatTheEngineWrites)
{
    const std::string folder = "elsewhere/00008110-001A2D8E3C12801E";
    // Backup store files are named with 40 hex digits, the length of a SHA-1. The first two name
    // the folder, so this one lands in Snapshot/ee, while the one of forty a's lies directly in
    // the backup, as in the flat layout.
    const std::string store_id = std::string(40, 'e');
    generate({
        { "backups", { { { "folder", folder }, { "status", { { "snapshotState", "uploading" } } } } } },
        { "extras",
            {
                text_extra("elsewhere/keep.txt", "the folder beside it"),
                // The device fills Snapshot first; the index has its companions; the
                // direct backup's marker; a store file of the flat layout.
                plist_extra(folder + "/Snapshot/Status.plist", { { "SnapshotState", "uploading" } }),
                text_extra(folder + "/Snapshot/" + store_id.substr(0, 2) + "/" + store_id, "stored"),
                text_extra(folder + "/Manifest.db-wal", ""),
                text_extra(folder + "/Manifest.db-shm", ""),
                text_extra(folder + "/.metadata_never_index", ""),
                text_extra(folder + "/" + std::string(40, 'a'), "flat"),
            } },
    });
    auto before = listing();
    auto answer = command("delete_incomplete_backup", "backupPath", in_root(folder));
    ASSERT_TRUE(answer.ok) << answer.value();
    // The text file beside the backup has to survive, and with it the parent folder, though the
    // only backup in it is gone.
    EXPECT_EQ(listing(), qt::without(before, folder));
}

TEST_F(DeletionGuard, RawCleanupTakesNothingThatIsNoDeviceBackup)
{
    const std::string system = "home/.local/share/MobileSync/Backup";
    // Apart from their names, the two backups differ only in the notes.txt added to this one, so
    // that single file decides that it is neither offered nor deleted.
    const std::string with_user_file = system + "/00008110-0000000000000A1E";
    const std::string clean = system + "/00008110-0000000000000B1E";
    const json whatsapp = json::array({ { { "app", "whatsapp" } } });
    generate({
        { "backups",
            { { { "folder", with_user_file }, { "apps", whatsapp } },
                { { "folder", clean }, { "apps", whatsapp } } } },
        { "extras",
            {
                text_extra(with_user_file + "/notes.txt", "mine, not the device's"),
                plist_extra(
                    "home/Projects/MyApp/Info.plist", { { "CFBundleIdentifier", "org.example.myapp" } }),
                text_extra("home/Projects/MyApp/main.swift", "print(1)"),
                text_extra("home/Documents/Manifest.db", "no database"),
                text_extra("home/Documents/letter.txt", "dear"),
            } },
    });
    // The home folder registered as a backup location makes it a root.
    ASSERT_TRUE(qt::call(m_app, "register_backup_location", { { "path", m_home.home().string() } }).ok);

    auto listed = qt::call(m_app, "list_raw_backup_candidates");
    ASSERT_TRUE(listed.ok);
    std::set<std::string> paths;
    for (const auto& candidate : listed.value())
        paths.insert(candidate["path"]);
    // Compared as a whole set, so an extra candidate fails as much as a missing one. The home is a
    // root by now, yet neither the project with an Info.plist nor the folder with a text file
    // called Manifest.db is offered.
    EXPECT_EQ(paths, std::set<std::string> { in_root(clean) });

    struct Case {
        const char* name;
        const char* command;
        // The commands take the folder under different argument names: path for the deletion,
        // backupPath for the prune.
        const char* key;
        std::string path;
        const char* answer;
    };
    // The last case is refused for its place, not its content: registering the home makes it a
    // root, and a root does not count as lying inside the roots.
    const Case cases[] = {
        { "AnApplicationsInfoPlist", "delete_raw_backup_folder", "path", in_root("home/Projects/MyApp"),
            not_a_raw_backup_text },
        { "AManifestDbThatIsNoDatabase", "delete_raw_backup_folder", "path", in_root("home/Documents"),
            not_a_raw_backup_text },
        { "ABackupHoldingAUsersFile", "delete_raw_backup_folder", "path", in_root(with_user_file),
            not_a_raw_backup_text },
        { "PruningABackupHoldingAUsersFile", "prune_raw_backup", "backupPath", in_root(with_user_file),
            not_a_raw_backup_text },
        { "TheRegisteredHome", "delete_raw_backup_folder", "path", m_home.home().string(),
            outside_roots_text },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = listing();
        auto answer = command(c.command, c.key, c.path);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value(), c.answer);
        EXPECT_EQ(listing(), before);
    }
}

TEST_F(DeletionGuard, ClearingTheCachesFollowsNoLinkOnTheWay)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& cache, const fs::path& documents)> make;
        std::string answer;
    };
    // The link sits at two depths: first the cache folder is real and its Quarnel entry is the
    // link, then the cache folder itself is. Quarnel and quarnel are different folders on a
    // case-sensitive file system. The answer gives the path under the cache folder, not the place
    // the link leads to.
    const Case cases[] = {
        { "TheApplicationsCacheFolderIsALink",
            [](const fs::path& cache, const fs::path& documents) {
                qt::write_file(documents / "Quarnel/wallpapers/holiday.jpg", "a photo");
                qt::write_file(documents / "Quarnel/crashreports/letter.txt", "a letter");
                fs::create_directories(cache);
                fs::create_directory_symlink(documents / "Quarnel", cache / "Quarnel");
            },
            "Refusing to clear a cache folder reached through a symbolic link: {cache}/Quarnel/wallpapers" },
        { "TheCacheFolderIsALink",
            [](const fs::path& cache, const fs::path& documents) {
                qt::write_file(documents / "cache/quarnel/thumbnails/photo.jpg", "a photo");
                fs::create_directory_symlink(documents / "cache", cache);
            },
            "Refusing to clear a cache folder reached through a symbolic link: {cache}/quarnel/thumbnails" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own home, because the same cache path is a folder in one and a link
        // in the other. The scratch root is then asked for again, ahead of this home's first
        // listing.
        qt::TempHome home;
        ASSERT_TRUE(scratch_root());
        c.make(home.cache_home(), home.home() / "Documents");
        auto app = std::make_shared<HeadlessApplication>();
        auto before = qt::tree_listing(home.root());
        auto answer = qt::call(app, "clear_app_cache");
        EXPECT_FALSE(answer.ok);
        std::string expected = c.answer;
        // The home's path is known only now, so the table holds a placeholder of 7 characters. A
        // text without it would make replace throw, as find returns npos.
        expected.replace(expected.find("{cache}"), 7, home.cache_home().string());
        EXPECT_EQ(answer.value(), expected);
        EXPECT_EQ(qt::tree_listing(home.root()), before);
    }
}

// The two tests below change the tree from the guard's test hook.
#if QUARNEL_TEST_HOOKS
TEST_F(DeletionGuard, ASwapForALinkBeforeTheRemovalIsNotFollowed)
{
    const std::string system = "home/.local/share/MobileSync/Backup";
    generate({
        { "backups",
            { { { "folder", system + "/RAW1" } },
                { { "folder", system + "/RAW2" }, { "apps", json::array({ { { "app", "sms" } } }) } },
                { { "folder", "elsewhere/INCOMPLETE" },
                    { "status", { { "snapshotState", "uploading" } } } } } },
        { "extras",
            { text_extra("home/Documents/letter.txt", "dear"),
                text_extra("home/Documents/sub/photo.jpg", "a photo") } },
    });
    const fs::path documents = m_home.home() / "Documents";
    // The folder goes elsewhere and a link to the user's documents takes its place.
    auto swap_folder = [&](const fs::path& folder) {
        // The rename has to come first, to free the name for the link. The real folder stays
        // beside it under the longer name.
        fs::rename(folder, folder.string() + ".moved");
        fs::create_directory_symlink(documents, folder);
    };
    // One of its store folders is swapped instead.
    auto swap_store_folder = [&](const fs::path& folder) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Store folders have two-character names, such as "3d". The function returns right
            // after its swap, so the iterator is not advanced over a folder that has just been
            // changed.
            if (!entry.is_directory() || entry.path().filename().native().size() != 2) continue;
            fs::rename(entry.path(), entry.path().string() + ".moved");
            fs::create_directory_symlink(documents, entry.path());
            return;
        }
        // Keeps a backup without store folders from passing with nothing swapped. FAIL returns
        // without a value, so this lambda has to stay void.
        FAIL() << "no store folder in " << folder;
    };
    struct Case {
        const char* name;
        const char* command;
        const char* key;
        std::string folder;
        std::function<void(const fs::path&)> swap;
        bool ok;
        std::string answer;
    };
    // Error 20 is ENOTDIR: a link that is not followed is no folder, so removing a swapped backup
    // stops there. A link inside the backup is one more entry to unlink, so that case succeeds and
    // the documents behind it stay.
    const Case cases[] = {
        { "RawBackupSwapped", "delete_raw_backup_folder", "path", in_root(system + "/RAW1"), swap_folder,
            false, "Klasör silinirken bir hata oluştu: Not a directory (os error 20)" },
        { "IncompleteBackupSwapped", "delete_incomplete_backup", "backupPath",
            in_root("elsewhere/INCOMPLETE"), swap_folder, false,
            "KQZ::BACKUP_DELETE_FAILED::Not a directory (os error 20)" },
        // The link in the store's place goes as a link.
        { "StoreFolderSwapped", "delete_raw_backup_folder", "path", in_root(system + "/RAW2"),
            swap_store_folder, true, "Klasör kalıcı olarak silindi." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backup::deletion::set_deletion_test_hook(
            [&](backup::deletion::DeletionStage stage, const fs::path& folder) {
                // Acts at this one stage and lets others pass. The folder has been accepted as a
                // real one by then, so the removal itself has to notice the link.
                if (stage == backup::deletion::DeletionStage::BeforeRemoval) c.swap(folder);
            });
        // Only the documents are compared, because the swap itself changes the rest of the tree.
        auto documents_before = qt::tree_listing(documents);
        auto answer = command(c.command, c.key, c.folder);
        backup::deletion::set_deletion_test_hook({});
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.value(), c.answer);
        EXPECT_EQ(qt::tree_listing(documents), documents_before);
        if (!c.ok) {
            EXPECT_TRUE(fs::is_symlink(c.folder));
        } else {
            // The status is taken without following links, so even a dangling link left at this
            // path would count as existing; a plain exists call would miss it.
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.folder)));
        }
    }
}

TEST_F(DeletionGuard, ALateRefusalOfAPruneLeavesNothingBehind)
{
    const std::string system = "home/.local/share/MobileSync/Backup";
    const json whatsapp = json::array({ { { "app", "whatsapp" } } });
    generate({ { "backups",
        { { { "folder", system + "/LATE1" }, { "apps", whatsapp } },
            { { "folder", system + "/LATE2" }, { "apps", whatsapp } } } } });
    // Declared outside the hook because the backup started in there has to be still running when
    // the command makes its last checks. The reset after the call ends it before the next case.
    std::optional<RunningBackup> running;
    struct Case {
        const char* name;
        std::string folder;
        std::function<void(const fs::path&)> change; // just before the last checks
        std::string answer;
    };
    const Case cases[] = {
        { "AUsersFileAppears", in_root(system + "/LATE1"),
            [](const fs::path& folder) { qt::write_file(folder / "notes.txt", "mine"); },
            not_a_raw_backup_text },
        { "ABackupStartsThere", in_root(system + "/LATE2"),
            [&](const fs::path& folder) {
                running.emplace(m_app->services().direct_backup(), folder.string());
            },
            active_backup_text },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backup::deletion::set_deletion_test_hook(
            [&](backup::deletion::DeletionStage stage, const fs::path& folder) {
                if (stage == backup::deletion::DeletionStage::BeforeFinalCheck) c.change(folder);
            });
        auto before = listing();
        auto answer = command("prune_raw_backup", "backupPath", c.folder);
        backup::deletion::set_deletion_test_hook({});
        running.reset();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value(), c.answer);
        // Only what the change itself wrote differs: no archive, nothing removed.
        auto after = listing();
        // Drops only new entries ending in notes.txt. A leftover archive would stay in as an extra
        // entry, and a removed file would be missing, so either fails the comparison. When a
        // backup starts instead, the listings have to match as they are.
        std::erase_if(after, [&](const auto& entry) {
            return !before.contains(entry.first) && entry.first.ends_with("notes.txt");
        });
        EXPECT_EQ(after, before);
    }
}
#endif

// Why a path is refused before anything in it is read, in the words the log
// has always given: the walk names the part where a link or a file stands.
TEST_F(DeletionGuard, RefusalsNameWhereTheWalkStopped)
{
    // The root is resolved first, because a link in the temporary directory's own path would stop
    // the walk earlier and put another folder in the reason.
    fs::path root = fs::canonical(m_home.root());
    fs::create_directories(root / "walk/real/backup");
    qt::write_file(root / "walk/file", "x");
    fs::create_directory_symlink(root / "walk/real", root / "walk/link");
    // Opening a fifo for reading normally waits for a writer, so a walk that opened it without
    // care would hang here instead of giving a reason.
    ASSERT_EQ(::mkfifo((root / "walk/fifo").c_str(), 0600), 0);
    std::string r = root.string();
    struct Case {
        const char* name;
        fs::path path;
        std::string reason;
    };
    // The reason names the first part that fails: walk/link/backup stops at walk/link, although
    // the link leads to a folder that has a backup entry. The path with ".." is refused for its
    // form, though it would resolve to an existing folder. The last case alone gets through the
    // walk and is refused for what the folder lacks.
    const Case cases[] = {
        { "LinkOnTheWay", root / "walk/link/backup", r + "/walk/link is a symbolic link" },
        { "LinkAtTheEnd", root / "walk/link", r + "/walk/link is a symbolic link" },
        { "FileOnTheWay", root / "walk/file/backup", r + "/walk/file is not a folder" },
        { "FileAtTheEnd", root / "walk/file", r + "/walk/file is not a folder" },
        { "FifoAtTheEnd", root / "walk/fifo", r + "/walk/fifo is not a folder" },
        { "MissingOnTheWay", root / "walk/none/backup",
            r + "/walk/none: No such file or directory (os error 2)" },
        { "MissingAtTheEnd", root / "walk/real/none",
            r + "/walk/real/none: No such file or directory (os error 2)" },
        { "Relative", "walk/real", "not an absolute path" },
        { "Up", root / "walk/../walk/real", "the path goes up with \"..\"" },
        { "Root", "/", "the file-system root" },
        { "NoDeviceBackup", root / "walk/real/backup",
            "not a device backup: holds none of a device backup's property lists or its index" },
    };
    auto before = listing();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the check directly, because the commands' answers do not carry this reason. A
        // value means refused, and it has to be present before the next line reads it.
        auto reason = backup::deletion::backup_folder_refusal(c.path);
        ASSERT_TRUE(reason);
        EXPECT_EQ(*reason, c.reason);
    }
    EXPECT_EQ(listing(), before);
}
