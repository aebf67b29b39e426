// The camera-roll listings: a generated backup (plain and unlocked
// encrypted) and the DCIM folders of a simulated device.
#include "backup_files_support.h"
#include "command_call.h"
#include "core/wait_limits.h"
#include "device/afc/afc_client.h"
#include "device/transport/unix_socket.h"
#include "readers/photos/photo_listing.h"
#include "test_registries.h"

#include "backup/crypto/unlocked_sessions.h"
#include "backup/format/unlock_backup.h"
#include "support/backupgen.h"
#include "support/devicesim.h"
#include "support/temp_home.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <set>

using namespace quarnel;
using namespace quarnel::readers::photos;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// The same identifier goes into the simulated device, the listing calls and the fault commands, so
// that they all address one device.
constexpr const char* device_udid = "00008110-000A1B2C3D4E5F61";

// Adds three index rows to the generator's "photos" preset, each for one rule of the listing:
// IMG_0004.jpg has an index row but no stored file, NODOT has no extension, and IMG_9999.JPG lies
// under a DCIM path of another domain. Of the three only NODOT may appear in the result; the other
// seven expected paths come from the preset.
nlohmann::json camera_roll_backup(bool encrypted)
{
    nlohmann::json desc = { { "preset", "photos" },
        { "files",
            { { { "domain", "CameraRollDomain" }, { "path", "Media/DCIM/100APPLE/IMG_0004.jpg" },
                  { "size", 10 }, { "store", false } },
                { { "domain", "CameraRollDomain" }, { "path", "Media/DCIM/100APPLE/NODOT" }, { "size", 7 } },
                { { "domain", "HomeDomain" }, { "path", "Media/DCIM/100APPLE/IMG_9999.JPG" },
                    { "size", 5 } } } } };
    // The key is added only for the encrypted run, and its password has to equal the one the test
    // passes to create_unlocked_session.
    if (encrypted) desc["encryption"] = { { "password", "test-password" } };
    return desc;
}

// Keeps order and duplicates, so comparing its result checks the sorting of a listing as well as
// its members. Backup and device listings both return BackupPhoto and can share it.
std::vector<std::string> paths_of(const std::vector<BackupPhoto>& photos)
{
    std::vector<std::string> paths;
    for (const auto& photo : photos)
        paths.push_back(photo.relative_path);
    return paths;
}

} // namespace

TEST(PhotoListing, ListsTheCameraRollOfPlainAndEncryptedBackups)
{
    qt::TempHome home;
    // Both runs are held to the same expected list, which shows that encryption changes neither
    // the rows nor the sizes reported.
    for (bool encrypted : { false, true }) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        // Each run generates into its own folder, "p" or "e", so the second backup does not land
        // on the files of the first.
        auto generated
            = qt::generate_backups(camera_roll_backup(encrypted), home.root() / (encrypted ? "e" : "p"));
        ASSERT_TRUE(generated) << generated.error();
        const auto& backup = generated->backups.front();
        // The order matters here: the backup is opened once before its session is registered, to
        // see the refusal, and again afterwards through the same registry, to see it succeed.
        if (encrypted) {
            auto locked = backup::format::OpenedBackup::open(backup.path, qt::test_sessions());
            ASSERT_FALSE(locked);
            EXPECT_EQ(locked.error().text(), "Yedek şifrelenmiş. Lütfen parolanızı girerek kilidi açın.");
            auto session = backup::format::create_unlocked_session(backup.path, "test-password");
            ASSERT_TRUE(session) << session.error().text();
            // The session is filed under the backup's path, and the opening below has to use that
            // same path to find it.
            qt::test_sessions().register_session(backup.path, *session);
        }
        auto photos = list_camera_roll_files(
            QZ_MUST(backup::format::OpenedBackup::open(backup.path, qt::test_sessions())));
        ASSERT_TRUE(photos) << photos.error().text();
        // Descending by path; the row without a stored file, the other
        // domain's file and the folder rows that do not resolve are absent.
        EXPECT_EQ(paths_of(*photos),
            (std::vector<std::string> { "Media/DCIM/101APPLE/IMG_0100.MOV",
                "Media/DCIM/101APPLE/IMG_0001.HEIC", "Media/DCIM/100APPLE/NODOT",
                "Media/DCIM/100APPLE/IMG_0003.PNG", "Media/DCIM/100APPLE/IMG_0003.AAE",
                "Media/DCIM/100APPLE/IMG_0002.JPG", "Media/DCIM/100APPLE/IMG_0001.MOV",
                "Media/DCIM/100APPLE/IMG_0001.HEIC" }));
        // The expected file ID is taken from the generator's record of the file, so the check ties
        // the listing to the stored file without a hash written out here.
        const auto* heic = backup.find_file("CameraRollDomain", "Media/DCIM/101APPLE/IMG_0001.HEIC");
        ASSERT_TRUE(heic);
        // An ordered_json keeps its keys as inserted, so comparing the dumps pins the order of the
        // keys as well as their values. The size is told in units of 1024: 4000 / 1024 is 3.906,
        // written "3.9 KB".
        EXPECT_EQ(to_json((*photos)[1]).dump(),
            nlohmann::ordered_json(
                { { "fileId", heic->file_id }, { "filename", "IMG_0001.HEIC" },
                    { "relativePath", "Media/DCIM/101APPLE/IMG_0001.HEIC" }, { "fileSize", 4000 },
                    { "formattedSize", "3.9 KB" }, { "mediaType", "photo" }, { "extension", "HEIC" } })
                .dump());
        EXPECT_EQ((*photos)[0].media_type, "video");
        // Entry 2 is NODOT: a name without a dot gives an empty extension and the kind "other",
        // and the file is still listed. The same kind goes to entry 4, the .AAE file beside a
        // picture.
        EXPECT_EQ((*photos)[2].extension, "");
        EXPECT_EQ((*photos)[2].media_type, "other");
        EXPECT_EQ((*photos)[4].media_type, "other");
        // The registry is shared with other tests, so the session is taken out again once this
        // backup has been checked.
        if (encrypted) qt::test_sessions().remove_session(backup.path);
    }
}

// The listing's answer is written as text straight; it must be the dump of
// its Json value byte for byte.
TEST(PhotoListing, AnswerTextIsTheDumpOfItsJson)
{
    // Only the name, the path made from it and the size vary. The formatted size stays "1 B" even
    // for 4000 bytes, which does no harm: the test compares two writings of the same record, not
    // the fields with each other.
    auto photo = [](std::string name, std::uint64_t size) {
        BackupPhoto p;
        p.file_id = "0123456789abcdef0123456789abcdef01234567";
        p.filename = name;
        p.relative_path = "Media/DCIM/100APPLE/" + name;
        p.file_size = size;
        p.formatted_size = "1 B";
        p.media_type = "photo";
        p.extension = "JPG";
        return p;
    };
    // The lists cover none, one and several photos, and so the brackets alone and the commas
    // between entries. The names hold what JSON must escape (quote, backslash, tab, line feed, the
    // control character 1) and what dump leaves as UTF-8 by default (Turkish letters, U+2028, an
    // emoji). The size 18446744073709551615 is the largest 64-bit value; passing through a signed
    // or floating-point number would change it.
    const std::vector<std::vector<BackupPhoto>> cases = {
        {},
        { photo("IMG_0001.JPG", 0) },
        { photo("quote\"back\\slash.JPG", 12), photo("tab\tline\n\x01.JPG", 18446744073709551615ull),
            photo("ÇALIŞMA İ ş.JPG", 4000), photo("\u2028 emoji \U0001F600.JPG", 1ull << 40) },
    };
    for (const auto& photos : cases) {
        // The lists hold 0, 1 and 4 photos, so the size alone tells which case failed.
        SCOPED_TRACE(photos.size());
        EXPECT_EQ(to_json_text(photos), to_json(photos).dump());
    }
}

TEST(PhotoListing, WalksTheDcimFoldersOfADevice)
{
    qt::TempHome home;
    // The simulator lists a folder in its tree's order (the JSON object's,
    // sorted by name).
    auto sim = qt::DeviceSim::start(home.root() / "sim",
        { { "devices",
            nlohmann::json::array({ { { "udid", device_udid },
                { "files",
                    {
                        { "DCIM/100APPLE/IMG_0001.HEIC", { { "size", 123 } } },
                        { "DCIM/100APPLE/.DS_Store", "x" },
                        { "DCIM/100APPLE/Sub/", { { "type", "dir" } } },
                        { "DCIM/101APPLE/IMG_0100.MOV", { { "size", 70 } } },
                        { "DCIM/101APPLE/IMG_0099.jpg", "jpeg" },
                        { "DCIM/.MISC/IMG_7.JPG", "x" },
                        { "DCIM/My Photos/IMG_8.JPG", "x" },
                    } } } }) } });
    // The address has to be set before the first listing call, since it is what leads the
    // connection to the simulator instead of the machine's own usbmuxd.
    home.set_env("USBMUXD_SOCKET_ADDRESS", sim.usbmuxd_address());
    auto photos = list_device_dcim_photos(
        std::string(device_udid), device::pairing::DeviceLink::Usb, qt::test_pairing());
    ASSERT_TRUE(photos) << photos.error().text();
    // Folders come in descending order, 101APPLE before 100APPLE, but the files inside one keep
    // the order the device gave: IMG_0099 stands before IMG_0100. The backup listing differs, as
    // it descends by the whole path. Left out are .DS_Store, the directory Sub and everything in
    // .MISC and "My Photos".
    EXPECT_EQ(paths_of(*photos),
        (std::vector<std::string> {
            "DCIM/101APPLE/IMG_0099.jpg", "DCIM/101APPLE/IMG_0100.MOV", "DCIM/100APPLE/IMG_0001.HEIC" }));
    // A file on the device has no backup file ID, so its ID is "live:" followed by its path.
    EXPECT_EQ((*photos)[1].file_id, "live:DCIM/101APPLE/IMG_0100.MOV");
    EXPECT_EQ((*photos)[1].file_size, 70u);
    // The file is named IMG_0099.jpg; the extension is reported in upper case.
    EXPECT_EQ((*photos)[0].extension, "JPG");
    EXPECT_EQ((*photos)[2].file_size, 123u);

    // A blank backup path walks the device; no UDID takes the first device.
    backup_files_test::CommandRunner runner;
    auto blank = qt::call(runner.handle(), "get_device_photos", { { "backupPath", "  " } });
    ASSERT_TRUE(blank.ok) << blank.text;
    // The simulator offers a single device, so taking the first one gives the same three photos as
    // the direct call above.
    EXPECT_EQ(blank.value().size(), 3u);

    auto unknown = list_device_dcim_photos(
        std::string("00008110-FFFF"), device::pairing::DeviceLink::Usb, qt::test_pairing());
    ASSERT_FALSE(unknown);
    // Either of two openings is accepted: what counts is that an unlisted device gives an error
    // and not an empty list, whichever step reports it.
    EXPECT_TRUE(
        unknown.error().text().starts_with("KQZ::") || unknown.error().text().starts_with("Cihaz medya"))
        << unknown.error().text();
}

// A device that fails to answer has not said it holds no photos: a service
// gone silent (from the start, or after the DCIM listing) fails the list
// after the conduit's time-out, told as such with the seconds waited and the
// code the page words in its language; a connection cut mid-walk fails it
// too. Only a device without "DCIM" answers an empty list.
TEST(PhotoListing, ADeviceThatStopsAnsweringFailsTheList)
{
    using namespace std::chrono_literals;
    // Two folders make the walk need further requests after the listing of DCIM itself, so a fault
    // that comes after the first answer still leaves photos unread.
    const nlohmann::json camera_roll = {
        { "DCIM/100APPLE/IMG_0001.HEIC", { { "size", 123 } } },
        { "DCIM/101APPLE/IMG_0100.MOV", { { "size", 70 } } },
    };
    // The shortened waits must be in force before the limit is read below and stay so until the
    // test ends. The expected text, the listing's own time-out and the time checks then all rest
    // on the same scaled limit.
    core::ScopedWaitScale short_waits(qt::short_wait_scale);
    const std::string waited = device::transport::answer_wait_seconds(
        core::wait_limit(device::afc::AfcClient::connection_timeout));
    // An error without a value means only that no exact text is compared: CutMidWalk must still
    // fail. The case that succeeds with an empty list is picked out by its name, NoDcim.
    struct Case {
        const char* name;
        nlohmann::json files;
        nlohmann::json fault; // on com.apple.afc; null: none
        std::optional<std::string> error; // none: an empty list
        bool waits;
    };
    // With "requests" at 1 the service answers the listing of DCIM and then falls silent, so the
    // folder names are known but not their files. The text is the same as for a service silent
    // from the start, since both end in the same wait for a header.
    const Case cases[] = {
        { "SilentFromTheStart", camera_roll, { { "kind", "silent" } },
            "AFC header read: the device stopped answering: no answer in " + waited + " s", true },
        { "SilentAfterTheDcimListing", camera_roll, { { "kind", "stop_after_requests" }, { "requests", 1 } },
            "AFC header read: the device stopped answering: no answer in " + waited + " s", true },
        { "CutMidWalk", camera_roll, { { "kind", "close_after_bytes" }, { "bytes", 120 } }, std::nullopt,
            false },
        { "NoDcim", { { "Downloads/a.txt", "x" } }, nullptr, std::nullopt, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own home and simulator, so a fault set for one cannot reach the next.
        qt::TempHome home;
        auto sim = qt::DeviceSim::start(home.root() / "sim",
            { { "devices", nlohmann::json::array({ { { "udid", device_udid }, { "files", c.files } } }) } });
        home.set_env("USBMUXD_SOCKET_ADDRESS", sim.usbmuxd_address());
        if (!c.fault.is_null()) {
            // The case holds only what differs between faults; the copy is completed with the
            // fields that address the AFC service of this device. The fault has to be in place
            // before the listing connects.
            auto fault = c.fault;
            fault.update({ { "op", "fault" }, { "target", "service" }, { "udid", device_udid },
                { "service", "com.apple.afc" } });
            sim.control(fault);
        }
        // The clock starts after the simulator and its fault are set up, so the time measured is
        // that of the listing alone.
        auto started = std::chrono::steady_clock::now();
        auto photos = list_device_dcim_photos(
            std::string(device_udid), device::pairing::DeviceLink::Usb, qt::test_pairing());
        auto elapsed = std::chrono::steady_clock::now() - started;
        // Without a DCIM folder the answer is a list, so this case leaves before the checks for
        // failure and waiting.
        if (std::string_view(c.name) == "NoDcim") {
            ASSERT_TRUE(photos) << photos.error().text();
            EXPECT_TRUE(photos->empty());
            continue;
        }
        ASSERT_FALSE(photos) << photos->size() << " photos listed";
        if (c.error) {
            EXPECT_EQ(photos.error().text(), *c.error);
            EXPECT_TRUE(photos.error().is(ErrorCode::DeviceUnreachable));
            // The seconds are also carried as a parameter, in the same form as in the text, so a
            // translated message can use them without taking the English one apart.
            EXPECT_EQ(photos.error().param("seconds"), waited);
        } else {
            // The wording for a cut connection is left open, except that it must not contain
            // "temporarily".
            EXPECT_EQ(photos.error().text().find("temporarily"), std::string::npos) << photos.error().text();
        }
        // The lower bound shows that a silent service was given the whole wait before the list
        // failed; 100 ms are allowed for the timer's inaccuracy. A cut connection may fail at once
        // and is held only to the upper bound.
        if (c.waits) {
            EXPECT_GE(elapsed, core::wait_limit(device::afc::AfcClient::connection_timeout) - 100ms);
        }
        EXPECT_LT(elapsed, core::wait_limit(device::afc::AfcClient::connection_timeout) + 5s);
    }
}

// A camera roll longer than the part the listing measures at a time: every
// row keeps its place, a row whose stored file is gone is left out wherever
// it falls, a damaged (short) stored file lists the size it has, and the
// answer's text is the dump of the list.
TEST(PhotoListing, ALongCameraRollKeepsItsOrderAndItsGaps)
{
    qt::TempHome home;
    // With parts ending after rows 511 and 1023, 1100 rows make two parts of 512 and a third of
    // 76, so a full and an incomplete last part are both met.
    constexpr int count = 1100;
    nlohmann::json files = nlohmann::json::array();
    // The folder changes with each file (0 goes to 100APPLE, 1 to 101APPLE, 2 to 102APPLE, 3 to
    // 100APPLE again), so the order of creation is not the order of the paths. Sorted descending,
    // the list begins with 102APPLE/IMG_1097.JPG and ends with 100APPLE/IMG_0000.JPG.
    for (int i = 0; i < count; ++i)
        files.push_back({ { "domain", "CameraRollDomain" },
            { "path", fmt::format("Media/DCIM/{}APPLE/IMG_{:04d}.JPG", 100 + i % 3, i) }, { "size", 3 } });
    for (bool encrypted : { false, true }) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        nlohmann::json desc = { { "files", files } };
        if (encrypted) desc["encryption"] = { { "password", "test-password" } };
        auto generated = qt::generate_backups(desc, home.root() / (encrypted ? "e" : "p"));
        ASSERT_TRUE(generated) << generated.error();
        const auto& backup = generated->backups.front();
        // These point into the generator's records and hold as long as `generated` does. Flag 1
        // marks a file in a backup's index, which keeps folder rows out; the count is asserted
        // because the positions below would otherwise reach past the end.
        std::vector<const qt::GeneratedFile*> rows;
        for (const auto& file : backup.files)
            if (file.domain == "CameraRollDomain" && file.flags == 1) rows.push_back(&file);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(count));
        // This is the listing's own order, so an index into `rows` is also the place where the
        // listing meets that file.
        std::sort(rows.begin(), rows.end(),
            [](const auto* a, const auto* b) { return a->relative_path > b->relative_path; });
        // Gone: the first and last rows and both sides of where a part ends.
        const std::set<std::size_t> gone = { 0, 511, 512, 1023, count - 1 };
        // Only the stored files are deleted; their index rows stay, and the listing has to notice
        // the gap by itself. Of 1100 rows 1095 remain.
        for (auto at : gone)
            ASSERT_TRUE(fs::remove(rows[at]->stored_path));
        // Row 700 lies inside the second part and is not among the deleted ones. Its file is cut
        // from 3 bytes to 1 in the plain backup only, so in the encrypted one every photo is
        // expected at 3 bytes.
        const std::size_t damaged = 700;
        if (!encrypted) fs::resize_file(rows[damaged]->stored_path, 1);
        if (encrypted) {
            auto session = backup::format::create_unlocked_session(backup.path, "test-password");
            ASSERT_TRUE(session) << session.error().text();
            qt::test_sessions().register_session(backup.path, *session);
        }
        auto opened = QZ_MUST(backup::format::OpenedBackup::open(backup.path, qt::test_sessions()));
        auto photos = list_camera_roll_files(opened);
        ASSERT_TRUE(photos) << photos.error().text();
        // Built from the sorted rows without the deleted ones, so a row lost, doubled or moved
        // where two parts meet shows up in the comparison.
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!gone.contains(i)) expected.push_back(rows[i]->relative_path);
        EXPECT_EQ(paths_of(*photos), expected);
        for (const auto& photo : *photos) {
            bool short_file = !encrypted && photo.relative_path == rows[damaged]->relative_path;
            EXPECT_EQ(photo.file_size, short_file ? 1u : 3u) << photo.relative_path;
        }
        // The same opened backup now answers as text. Comparing it with the dump of the list shows
        // that the parts are joined properly, also where a part begins or ends with a missing
        // file.
        auto text = camera_roll_json_text(opened);
        ASSERT_TRUE(text) << text.error().text();
        EXPECT_EQ(*text, to_json(*photos).dump());
        if (encrypted) qt::test_sessions().remove_session(backup.path);
    }
}
