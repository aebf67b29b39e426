// Discovery, summaries, custom folders and deletion over backups made by the
// independent generator (tests/fixtures/backupgen), driven through the
// command dispatcher as the page drives them.
#include "platform/volumes.h"
#include "shell/headless/headless_application.h"

#include "backupgen.h"
#include "command_call.h"
#include "fake_volumes.h"
#include "temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <set>

using namespace quarnel;
using namespace quarnel::backup_test;
using namespace quarnel::commands;
using namespace quarnel::shell::headless;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// A temporary home with an empty volume table and a headless application to send commands to. The
// member order matters: volumes is built from home.root(), so home must be declared before it. The
// application is constructed before the constructor body sets QUARNEL_VOLUME_ROOT, but the
// variable is in place before a test can call a command.
struct GeneratedHome {
    qt::TempHome home;
    FakeVolumeTree volumes { home.root() / "volumes" };
    std::shared_ptr<HeadlessApplication> app = std::make_shared<HeadlessApplication>();

    GeneratedHome()
    {
        volumes.write_table();
        home.set_env("QUARNEL_VOLUME_ROOT", volumes.root().string());
    }
    fs::path system_root() const { return home.data_home() / "MobileSync/Backup"; }
    fs::path app_root() const { return home.data_home() / "Quarnel/Backups"; }
    fs::path downloads_root() const { return home.downloads() / "iPhone_Backups"; }
    fs::path locations_file() const { return home.data_home() / "Quarnel/backup_locations.json"; }

    // ADD_FAILURE is used because ASSERT macros cannot return from a function that has a result.
    // The test therefore goes on with an empty GeneratedBackups, and a caller that indexes its
    // backups should assert their number first.
    qt::GeneratedBackups generate(const nlohmann::json& desc, const fs::path& out) const
    {
        auto generated = qt::generate_backups(desc, out);
        if (!generated) ADD_FAILURE() << generated.error();
        return generated ? std::move(*generated) : qt::GeneratedBackups {};
    }
};

// The summary the backups list must show for a generated backup, from the
// generator's own record of what it wrote.
Json expected_summary(const qt::GeneratedBackup& backup, std::optional<std::string> status_text)
{
    const auto& facts = backup.facts;
    // One argument drives both the flag and the text, so an expected record cannot be incomplete
    // without a statusText or the reverse.
    bool incomplete = status_text.has_value();
    // The ordered JSON type keeps keys in the order they are assigned, and the tests compare
    // dumped text. Moving one of the assignments below would break those comparisons even with the
    // same values.
    Json summary = Json::object();
    summary["id"] = fs::path(backup.folder).filename().string();
    summary["path"] = backup.path.string();
    summary["deviceName"] = backup.device_name;
    // The catalogue's marketing name of the generator's default "iPhone14,5".
    EXPECT_EQ(backup.product_type, "iPhone14,5");
    summary["productType"] = "iPhone 13";
    summary["productVersion"] = backup.product_version;
    summary["serialNumber"] = backup.serial_number;
    summary["targetIdentifier"] = backup.udid;
    // An absent value is written as null rather than left out, since a missing key would change
    // the dumped text.
    summary["phoneNumber"] = backup.phone_number ? Json(*backup.phone_number) : Json(nullptr);
    summary["lastBackupDate"] = backup.last_backup_date ? Json(*backup.last_backup_date) : Json(nullptr);
    summary["isEncrypted"] = backup.encrypted;
    // WhatsApp rows in the generator's record are not enough: the list reports them just for a
    // backup that is neither encrypted nor incomplete.
    summary["hasWhatsapp"] = facts["hasWhatsappRows"].get<bool>() && !backup.encrypted && !incomplete;
    summary["isIncomplete"] = incomplete;
    summary["statusText"] = status_text ? Json(*status_text) : Json(nullptr);
    return summary;
}

// Builds the file text by hand, so that the comparison does not depend on a JSON writer's spacing.
// Entries are inserted without escaping, which limits it to paths without quotes or backslashes.
// With two entries the first ends in a comma and a newline, the second in the newline alone.
std::string locations_layout(const std::vector<std::string>& entries)
{
    if (entries.empty()) return "{\n  \"locations\": []\n}";
    std::string text = "{\n  \"locations\": [\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        text += "    \"" + entries[i] + "\"" + (i + 1 < entries.size() ? ",\n" : "\n");
    return text + "  ]\n}";
}

// Counts files and folders at every depth, without the folder itself. The iterator throws when the
// folder is missing, so a folder deleted by mistake ends the test with an exception instead of a
// count of 0.
std::size_t count_entries(const fs::path& folder)
{
    std::size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        ++n;
    return n;
}

} // namespace

TEST(GeneratedBackups, HomeTreeIsListedAndRegistered)
{
    GeneratedHome h;
    // The corrupt backup shares a root with the plain one and is left out of the expected list
    // below, so the listing has to skip it without losing its neighbour.
    auto system = h.generate(
        { { "backups",
            { { { "preset", "plain" } }, { { "preset", "corrupt" }, { "folder", "CORRUPT" } } } } },
        h.system_root());
    auto encrypted
        = h.generate({ { "preset", "encrypted" }, { "folder", "Şifreli-00008110" } }, h.app_root());
    auto incomplete = h.generate({ { "preset", "incomplete" } }, h.downloads_root());
    ASSERT_EQ(system.backups.size(), 2u);
    ASSERT_EQ(encrypted.backups.size(), 1u);
    ASSERT_EQ(incomplete.backups.size(), 1u);
    const auto& plain = *system.find("00008110-001A2D8E3C12801E");
    // Makes sure the expected hasWhatsapp of this backup is true; otherwise the listing would be
    // compared with false values alone.
    ASSERT_TRUE(plain.facts["hasWhatsappRows"].get<bool>());
    ASSERT_EQ(plain.last_backup_date, "2025-03-14T09:26:53+00:00");

    auto answer = qt::call(h.app, "list_local_backups");
    // A failed call carries an error text instead of JSON, so the test has to stop here before
    // parsing it.
    ASSERT_TRUE(answer.ok) << answer.text;
    // The order is that of the scan roots: system, application, downloads. With one valid backup
    // in each, the order inside a directory cannot affect the result.
    Json expected = Json::array({
        expected_summary(plain, std::nullopt),
        expected_summary(encrypted.backups[0], std::nullopt),
        expected_summary(
            incomplete.backups[0], "Manifest.db and Manifest.plist missing (SnapshotState=unknown)"),
    });
    // Every key, in order: the answer's own text against the expected records.
    EXPECT_EQ(Json::parse(answer.text).dump(2), expected.dump(2));

    // Each listed backup registered, byte for byte in the file's layout: "/"
    // unescaped, "Ş" kept as UTF-8, no final newline.
    std::string file = qt::read_file(h.locations_file());
    EXPECT_EQ(file,
        locations_layout({ plain.path.string(), encrypted.backups[0].path.string(),
            incomplete.backups[0].path.string() }));
    EXPECT_NE(file.find("Şifreli"), std::string::npos);
    EXPECT_EQ(qt::call(h.app, "get_known_backup_locations").text,
        Json::array(
            { plain.path.string(), encrypted.backups[0].path.string(), incomplete.backups[0].path.string() })
            .dump());

    // The next listing scans the registered folders too and lists nothing twice.
    auto again = qt::call(h.app, "list_local_backups");
    EXPECT_EQ(Json::parse(again.text).dump(2), expected.dump(2));
    // Listing again registers the same backups again, and the file must not gain a second entry
    // for them.
    EXPECT_EQ(qt::read_file(h.locations_file()), file);
}

TEST(GeneratedBackups, RawTreeUnderARoot)
{
    GeneratedHome h;
    auto tree = h.generate({ { "preset", "raw-tree" } }, h.system_root());
    auto answer = qt::call(h.app, "list_local_backups");
    ASSERT_TRUE(answer.ok) << answer.text;
    // Keyed by path because several backups lie under one root, where the order of the listing
    // follows the file system.
    std::map<std::string, Json> listed;
    for (const auto& summary : Json::parse(answer.text))
        listed[summary["path"]] = summary;
    auto path = [&](const char* relative) { return (h.system_root() / relative).string(); };
    // A folder with only Manifest.plist is no backup; a Status.plist-only folder
    // is an incomplete one, so its backup-like sub-folder is never reached.
    std::set<std::string> paths;
    // The paths are collected before the lookups below, because operator[] on the map adds an
    // entry for a path that is not there.
    for (const auto& [p, summary] : listed)
        paths.insert(p);
    EXPECT_EQ(paths,
        (std::set<std::string> { path("00008110-000000000000001E"), path("nested/00008030-000000000000002E"),
            path("info-only"), path("status-only") }));
    const auto& complete = listed[path("00008110-000000000000001E")];
    EXPECT_EQ(complete["deviceName"], "Ayşe'nin iPhone'u");
    EXPECT_EQ(complete["hasWhatsapp"], true);
    EXPECT_EQ(complete["isIncomplete"], false);
    // The text is a reason followed by the snapshot state in brackets. Here the state is itself
    // the reason, so it appears twice.
    EXPECT_EQ(listed[path("nested/00008030-000000000000002E")]["statusText"],
        "SnapshotState=uploading (SnapshotState=uploading)");
    EXPECT_EQ(listed[path("nested/00008030-000000000000002E")]["hasWhatsapp"], false);
    EXPECT_EQ(listed[path("info-only")]["statusText"],
        "Manifest.db and Manifest.plist missing (SnapshotState=unknown)");
    // Same reason as for info-only, but this folder has a Status.plist to take the state from, so
    // it reads "finished" instead of "unknown".
    EXPECT_EQ(listed[path("status-only")]["statusText"],
        "Manifest.db and Manifest.plist missing (SnapshotState=finished)");
    EXPECT_EQ(listed[path("status-only")]["deviceName"], nullptr);
    EXPECT_EQ(listed[path("status-only")]["lastBackupDate"], nullptr);
}

TEST(GeneratedBackups, CustomFolder)
{
    GeneratedHome h;
    fs::path picked = h.home.root() / "picked";
    auto two = h.generate(
        { { "backups",
            { { { "folder", "OLDER" }, { "info", { { "lastBackupDate", "2024-11-02T08:00:00Z" } } } },
                { { "folder", "NEWER" }, { "info", { { "lastBackupDate", "2025-06-01T10:30:00Z" } } } } } } },
        picked);
    // No backups are generated here, just extras: a Payload folder and an archive_manifest.json,
    // which make "pruned" an extracted archive to the check.
    fs::path archive_root = h.home.root() / "archive";
    h.generate({ { "backups", nlohmann::json::array() },
                   { "extras",
                       { { { "path", "pruned/Payload" }, { "dir", true } },
                           { { "path", "pruned/archive_manifest.json" }, { "text", "{}" } } } } },
        archive_root);

    auto answer = qt::call(h.app, "check_custom_backup_path", { { "customPath", picked.string() } });
    ASSERT_TRUE(answer.ok) << answer.text;
    auto summary = Json::parse(answer.text);
    // The whole record is compared, so the path must be that of the NEWER folder and not of the
    // picked folder above it.
    EXPECT_EQ(summary.dump(), expected_summary(*two.find("NEWER"), std::nullopt).dump());
    EXPECT_EQ(summary["lastBackupDate"], "2025-06-01T10:30:00+00:00");
    // The folder and the chosen backup are registered; the older one is not.
    EXPECT_EQ(qt::read_file(h.locations_file()),
        locations_layout({ picked.string(), (picked / "NEWER").string() }));

    // The spaces in the name show that the path is put into the error text as it stands.
    std::string missing = (h.home.root() / "no such folder").string();
    std::string pruned = (archive_root / "pruned").string();
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        { missing, "KQZ::BACKUP_DIR_NOT_FOUND::" + missing },
        { pruned, "KQZ::BACKUP_EXTRACTED_ARCHIVE::" + pruned },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto failed = qt::call(h.app, "check_custom_backup_path", { { "customPath", c.path } });
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.text, c.error);
    }
}

// Deletion must accept the two kinds of unfinished backup and refuse everything else. Project is
// an ordinary source folder that happens to hold an Info.plist, so the file's name alone must not
// make it pass for an incomplete backup.
TEST(GeneratedBackups, DeleteIncompleteBackup)
{
    GeneratedHome h;
    fs::path root = h.home.root() / "backups";
    auto generated = h.generate(
        { { "backups",
              { { { "preset", "plain" }, { "folder", "COMPLETE" } },
                  { { "preset", "incomplete" }, { "folder", "INCOMPLETE" } },
                  { { "preset", "unfinished" }, { "folder", "UNFINISHED" } } } },
            { "extras",
                { { { "path", "Project/Info.plist" },
                      { "plist",
                          { { "CFBundleIdentifier", "org.example.tool" }, { "CFBundleName", "Tool" } } } },
                    { { "path", "Project/Sources/main.c" },
                        { "text", "int main(void) { return 0; }" } } } } },
        root);
    // Nothing follows the last "::", unlike the folder errors of check_custom_backup_path, which
    // end with the path.
    const std::string refused = "KQZ::BACKUP_DELETE_ONLY_INCOMPLETE::";
    for (const char* name : { "COMPLETE", "Project" }) {
        SCOPED_TRACE(name);
        // Taken before the call, so that a refusal which had already removed some of the files
        // would show up as a lower count.
        std::size_t before = count_entries(root / name);
        auto answer
            = qt::call(h.app, "delete_incomplete_backup", { { "backupPath", (root / name).string() } });
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, refused);
        EXPECT_EQ(count_entries(root / name), before);
    }
    for (const char* name : { "INCOMPLETE", "UNFINISHED" }) {
        SCOPED_TRACE(name);
        auto answer
            = qt::call(h.app, "delete_incomplete_backup", { { "backupPath", (root / name).string() } });
        EXPECT_TRUE(answer.ok) << answer.text;
        // A command that succeeds without a value answers the JSON text null.
        EXPECT_EQ(answer.text, "null");
        EXPECT_FALSE(fs::exists(root / name));
    }
}

// Builds its own home instead of using GeneratedHome, whose constructor writes the volume table
// while it is still empty. Here the partitions and mounts have to be added before write_table.
TEST(GeneratedBackups, BackupOnAnExternalVolume)
{
    qt::TempHome home;
    FakeVolumeTree tree(home.root() / "volumes");
    fs::path usb = tree.root() / "media/me/IPHONE YEDEK";
    fs::path internal = tree.root() / "media/me/DATA";
    // The device numbers given to add_partition and mount must agree: 8 and 17 for sdb1, 259 and 4
    // for nvme0n1p4.
    tree.add_partition("sdb", "sdb1", 8, 17, Bus::Usb);
    tree.mount("/dev/sdb1", 8, 17, usb, "exfat");
    // Mounted beside the USB disk under media/me, so the mount point cannot be what makes a volume
    // external; the two differ in their bus.
    tree.add_partition("nvme0n1", "nvme0n1p4", 259, 4, Bus::Nvme);
    tree.mount("/dev/nvme0n1p4", 259, 4, internal);
    tree.write_table();
    home.set_env("QUARNEL_VOLUME_ROOT", tree.root().string());
    auto on_usb = qt::generate_backups({ { "preset", "plain" } }, usb / "iPhone_Backups");
    ASSERT_TRUE(on_usb) << on_usb.error();
    ASSERT_TRUE(qt::generate_backups({ { "preset", "plain" } }, internal / "Backups"));

    EXPECT_TRUE(platform::is_external_volume(usb, 0));
    EXPECT_FALSE(platform::is_external_volume(internal, 0));
    auto app = std::make_shared<HeadlessApplication>();
    auto answer = qt::call(app, "list_local_backups");
    ASSERT_TRUE(answer.ok) << answer.text;
    auto list = Json::parse(answer.text);
    // Both volumes hold a plain backup, so a size of 1 shows that the internal one was not
    // scanned. The assertion also protects the index below.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].dump(), expected_summary(on_usb->backups[0], std::nullopt).dump());
}

// Binary property lists keep fractions of a second as the device's double;
// the generator writes them from its own calendar arithmetic.
TEST(GeneratedBackups, DatesAsTheBackupsListShowsThem)
{
    GeneratedHome h;
    struct Case {
        const char* folder;
        nlohmann::json info;
        nlohmann::json status;
        const char* shown;
    };
    // The Info date is shown when there is one, the Status date when it is null, and null when
    // both are missing. The fraction keeps the digits it needs: none for a whole second, three for
    // .250, six for .123457.
    const Case cases[] = {
        { "XML_INFO", { { "lastBackupDate", "2025-03-14T09:26:53Z" } }, nlohmann::json::object(),
            "2025-03-14T09:26:53+00:00" },
        { "BINARY_INFO_MICROSECONDS",
            { { "lastBackupDate", "2025-03-14T09:26:53.123457Z" }, { "format", "binary" } },
            nlohmann::json::object(), "2025-03-14T09:26:53.123457+00:00" },
        { "STATUS_MILLISECONDS", { { "lastBackupDate", nullptr } },
            { { "date", "2024-02-29T23:59:59.250Z" } }, "2024-02-29T23:59:59.250+00:00" },
        { "NEITHER", { { "lastBackupDate", nullptr } }, { { "omit", { "Date" } } }, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // Each case gets a folder of its own, so its backup is the sole one generated there.
        fs::path out = h.home.root() / "dates" / c.folder;
        nlohmann::json desc = { { "info", c.info }, { "status", c.status } };
        auto generated = h.generate(desc, out);
        ASSERT_EQ(generated.backups.size(), 1u);
        auto answer = qt::call(
            h.app, "check_custom_backup_path", { { "customPath", generated.backups[0].path.string() } });
        ASSERT_TRUE(answer.ok) << answer.text;
        auto shown = Json::parse(answer.text)["lastBackupDate"];
        // A null pointer in shown stands for a date that must be missing; it cannot be compared as
        // a string, hence the separate branch.
        if (c.shown) {
            EXPECT_EQ(shown, c.shown);
        } else {
            EXPECT_TRUE(shown.is_null()) << shown;
        }
        // Where the generator recorded the date it wrote, it agrees.
        const auto& facts = generated.backups[0].facts;
        // Follows the same fallback as the command: STATUS_MILLISECONDS has a null Info date, so
        // the recorded Status date is the one compared.
        auto recorded = facts["lastBackupDate"].is_null() ? facts["statusDate"] : facts["lastBackupDate"];
        if (c.shown) {
            EXPECT_EQ(recorded, c.shown);
        }
    }
}
