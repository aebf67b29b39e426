// The photo export into a folder: backup files of a generated camera roll,
// device files of a simulated device, names that clash, and transfers that
// break off. The whole export folder is compared after each run.
#include "readers/photos/photo_export.h"
#include "test_registries.h"

#include "core/sqlite.h"

#include "support/backupgen.h"
#include "support/devicesim.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <regex>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::readers::photos;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// The simulated device, the fault set on it and the request's `device_udid` all have to name the
// same device, so they share this constant.
constexpr const char* export_udid = "00008110-000A1B2C3D4E5F62";

// Rebuilds the bytes the simulated device serves for a file declared by its size alone: byte i is
// i mod 251. The pattern does not line up with power-of-two blocks (byte 4096 is 80, not 0), so a
// block lost, repeated or put out of place in a transfer changes the content.
std::string generated_content(std::size_t size)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>(i % 251);
    return content;
}

// Every file of the folder with its content.
std::map<std::string, std::string> folder_files(const fs::path& folder)
{
    // Sorted by name, so the unspecified order of a directory iteration does not matter. Files
    // still ending in `.partial` are listed too, which is why comparing the whole map also proves
    // that nothing was left over.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = qt::read_file(entry.path());
    return files;
}

// Gives every test its own temporary home and its own generated camera roll, so files written by
// one test never take names in another.
class PhotoExport : public ::testing::Test {
protected:
    PhotoExport()
    {
        auto generated = qt::generate_backups({ { "preset", "photos" } }, m_home.root() / "gen");
        // Throws because a fatal gtest assertion cannot be used in a constructor; gtest reports
        // the exception as a failure of the test.
        if (!generated) throw std::runtime_error(generated.error());
        m_backup = generated->backups.front();
    }

    // The reference points into `m_backup` and stays good for the whole test. A path the generator
    // did not write throws here, instead of handing a null pointer to the test.
    const qt::GeneratedFile& file(const std::string& path)
    {
        const auto* found = m_backup.find_file("CameraRollDomain", path);
        if (!found) throw std::runtime_error("no file " + path);
        return *found;
    }

    // Also holds the generated backup's files, so the stored paths in `m_backup` are of use only
    // while this member lives.
    qt::TempHome m_home;
    qt::GeneratedBackup m_backup;
};

} // namespace

TEST_F(PhotoExport, CopiesBackupFilesUnderUniqueNames)
{
    // Two photos of one name from different camera folders, and a movie that shares only the stem.
    // The extension is part of the name, so the movie clashes with neither.
    const auto& first = file("Media/DCIM/100APPLE/IMG_0001.HEIC");
    const auto& second = file("Media/DCIM/101APPLE/IMG_0001.HEIC");
    const auto& movie = file("Media/DCIM/100APPLE/IMG_0001.MOV");
    fs::path folder = m_home.downloads() / "reused";
    fs::create_directories(folder);
    // Takes the plain name before the export starts. Both photos therefore need a tagged name, and
    // this content must survive unchanged.
    qt::write_file(folder / "IMG_0001.HEIC", "already here");

    auto opened = QZ_MUST(backup::format::OpenedBackup::open(m_backup.path, qt::test_sessions()));
    PhotoExportRequest request;
    // A reuse folder wins over the output folder, which is then not even created, as checked
    // below.
    request.output_dir = m_home.downloads() / "unused";
    request.reuse_export_dir = folder.string();
    const auto* database = m_backup.find_file("CameraRollDomain", "Media/PhotoData/Photos.sqlite");
    // Two of the five ids must fail without stopping the others: the photo library's database,
    // which is in the backup but is no camera-roll picture or movie, and an id with its prefix in
    // capitals.
    request.file_ids = { first.file_id, second.file_id, movie.file_id, database->file_id, "LIVE:DCIM/x.JPG" };
    auto result = export_photos_worker(request, &opened, qt::test_pairing());
    ASSERT_TRUE(result) << result.error().text();

    EXPECT_EQ(result->exported_count, 3u);
    EXPECT_EQ(result->total_bytes, first.size + second.size + movie.size);
    // Failed ids come back exactly as they were requested, and in that order.
    EXPECT_EQ(result->failed_file_ids, (std::vector<std::string> { database->file_id, "LIVE:DCIM/x.JPG" }));
    EXPECT_EQ(result->export_path, folder.string());
    EXPECT_FALSE(fs::exists(request.output_dir));
    auto files = folder_files(folder);
    // The tag is the first four characters of the file id: an id beginning with 7856 would give
    // `IMG_0001_7856.HEIC`.
    std::map<std::string, std::string> expected = {
        { "IMG_0001.HEIC", "already here" },
        { "IMG_0001_" + first.file_id.substr(0, 4) + ".HEIC", qt::read_file(first.stored_path) },
        { "IMG_0001_" + second.file_id.substr(0, 4) + ".HEIC", qt::read_file(second.stored_path) },
        { "IMG_0001.MOV", qt::read_file(movie.stored_path) },
    };
    EXPECT_EQ(files, expected);
    // The three counts cover all five requested ids: 3 placed, 2 failed, 0 skipped.
    auto json = to_json(*result);
    EXPECT_EQ(json["failedCount"], 2);
    EXPECT_EQ(json["succeededCount"], 3);
    EXPECT_EQ(json["skippedCount"], 0);
}

TEST_F(PhotoExport, BatchesThatSayMoreFollowWaitForTheLastCallToBePlaced)
{
    const auto& heic = file("Media/DCIM/100APPLE/IMG_0001.HEIC");
    const auto& jpeg = file("Media/DCIM/100APPLE/IMG_0002.JPG");
    const auto& movie = file("Media/DCIM/100APPLE/IMG_0001.MOV");
    // Of the same name as `heic`, in a later call: the name is taken by a
    // file still waiting under its partial name.
    const auto& namesake = file("Media/DCIM/101APPLE/IMG_0001.HEIC");
    // `heic` has the plain name from the first call on, so this later file must get the tag
    // although no finished `IMG_0001.HEIC` exists yet.
    const std::string namesake_name = "IMG_0001_" + namesake.file_id.substr(0, 4) + ".HEIC";
    fs::path folder = m_home.downloads() / "batched";
    auto opened = QZ_MUST(backup::format::OpenedBackup::open(m_backup.path, qt::test_sessions()));
    // Every call builds a fresh request, as separate commands would. What is still waiting from
    // earlier calls is therefore remembered by the export code and not by anything passed in here.
    auto call = [&](std::vector<std::string> ids, bool more_batches) {
        PhotoExportRequest request;
        request.output_dir = m_home.downloads();
        request.reuse_export_dir = folder.string();
        request.file_ids = std::move(ids);
        request.more_batches = more_batches;
        return QZ_MUST(export_photos_worker(request, &opened, qt::test_pairing()));
    };
    // The first two calls leave their complete files under their partial
    // names, whole, and count them nowhere; a failed id fails at once.
    auto first = call({ heic.file_id }, true);
    auto second = call({ jpeg.file_id, "0000000000000000000000000000000000000000", namesake.file_id }, true);
    EXPECT_EQ(first.exported_count, 0u);
    EXPECT_TRUE(first.failed_file_ids.empty());
    // The failure belongs to the call that asked for the id. It is not held back for the last
    // call, whose own list must be empty.
    EXPECT_EQ(
        second.failed_file_ids, (std::vector<std::string> { "0000000000000000000000000000000000000000" }));
    EXPECT_EQ(second.exported_count, 0u);
    std::map<std::string, std::string> partial = {
        { "IMG_0001.HEIC.partial", qt::read_file(heic.stored_path) },
        { "IMG_0002.JPG.partial", qt::read_file(jpeg.stored_path) },
        { namesake_name + ".partial", qt::read_file(namesake.stored_path) },
    };
    EXPECT_EQ(folder_files(folder), partial);
    // The last call, here of no ids (a cancel), places and counts them.
    auto last = call({}, false);
    // Counts the files of both earlier calls, 1 + 2, although this call asked for none.
    EXPECT_EQ(last.exported_count, 3u);
    EXPECT_EQ(last.total_bytes, heic.size + jpeg.size + namesake.size);
    EXPECT_TRUE(last.failed_file_ids.empty());
    std::map<std::string, std::string> placed = {
        { "IMG_0001.HEIC", qt::read_file(heic.stored_path) },
        { "IMG_0002.JPG", qt::read_file(jpeg.stored_path) },
        { namesake_name, qt::read_file(namesake.stored_path) },
    };
    // The same three contents without the suffix: placing leaves no partial file behind.
    EXPECT_EQ(folder_files(folder), placed);
    // What waits when the application quits is placed then.
    EXPECT_EQ(call({ movie.file_id }, true).exported_count, 0u);
    place_waiting_exports();
    // Added to the earlier map, so the check also shows that the three files already placed were
    // not touched.
    placed["IMG_0001.MOV"] = qt::read_file(movie.stored_path);
    EXPECT_EQ(folder_files(folder), placed);
}

TEST_F(PhotoExport, MakesADatedFolderAndFailsBackupIdsWithoutABackup)
{
    PhotoExportRequest request;
    request.output_dir = m_home.downloads();
    // A folder name of nothing but spaces counts as none given, so a dated folder is made below
    // `output_dir`.
    request.reuse_export_dir = "  ";
    request.file_ids = { file("Media/DCIM/100APPLE/IMG_0002.JPG").file_id };
    // Without an opened backup the call as a whole still succeeds; only the backup id is reported
    // as failed.
    auto result = export_photos_worker(request, nullptr, qt::test_pairing());
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->exported_count, 0u);
    EXPECT_EQ(result->failed_file_ids, request.file_ids);
    fs::path folder = result->export_path;
    EXPECT_EQ(folder.parent_path(), m_home.downloads());
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("Photos_Export_[0-9]{8}_[0-9]{6}")));
    // The folder is made even though nothing could be exported, and the failed file leaves no
    // partial in it.
    EXPECT_TRUE(folder_files(folder).empty());

    // No directory can be created below /proc, whoever runs the test. The reuse folder is still
    // blank, so this path is the one tried. Unlike a failed file, a folder that cannot be made
    // fails the whole call.
    request.output_dir = "/proc/no/such/place";
    auto refused = export_photos_worker(request, nullptr, qt::test_pairing());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("Failed to create photos export folder: "))
        << refused.error().text();
}

TEST_F(PhotoExport, DownloadsDeviceFilesByteForByte)
{
    // Files given a size are served with the pattern of `generated_content`; EMPTY.JPG is given as
    // literal content of no bytes.
    auto sim = qt::DeviceSim::start(m_home.root() / "sim",
        { { "devices",
            nlohmann::json::array({ { { "udid", export_udid },
                { "files",
                    { { "DCIM/100APPLE/IMG_0001.HEIC", { { "size", 200000 } } },
                        { "DCIM/100APPLE/IMG_0002.JPG", { { "size", 150000 } } },
                        { "DCIM/100APPLE/IMG_0003.JPG", { { "size", 1234 } } },
                        { "DCIM/100APPLE/EMPTY.JPG", "" } } } } }) } });
    // libusbmuxd finds its daemon through this variable, so it must be set before the export
    // connects; otherwise the machine's own daemon would be asked.
    m_home.set_env("USBMUXD_SOCKET_ADDRESS", sim.usbmuxd_address());
    // Breaks the 150000-byte photo off after 70000 bytes, when part of it has already arrived.
    auto reply = sim.control(
        { { "op", "fault" }, { "target", "service" }, { "udid", export_udid }, { "service", "com.apple.afc" },
            { "kind", "read_error" }, { "path", "DCIM/100APPLE/IMG_0002.JPG" }, { "after_bytes", 70000 } });
    // If the fault were not accepted, IMG_0002.JPG would download whole and the later checks would
    // fail for a misleading reason.
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();

    fs::path folder = m_home.downloads() / "device";
    fs::create_directories(folder);
    qt::write_file(folder / "IMG_0001.HEIC", "keep me");
    auto opened = QZ_MUST(backup::format::OpenedBackup::open(m_backup.path, qt::test_sessions()));
    PhotoExportRequest request;
    request.output_dir = m_home.downloads();
    request.reuse_export_dir = folder.string();
    request.device_udid = export_udid;
    // Has the same file name as the device photo that breaks off, which brings both sources to one
    // name in one folder.
    const auto& backup_photo = file("Media/DCIM/100APPLE/IMG_0002.JPG");
    // One request mixes both sources: ids beginning with `live:` are read from the device, the
    // last one from the backup.
    request.file_ids = { "live:DCIM/100APPLE/IMG_0001.HEIC", "live:DCIM/100APPLE/IMG_0002.JPG",
        "live:DCIM/100APPLE/IMG_0003.JPG", "live:DCIM/100APPLE/EMPTY.JPG", "live:DCIM/100APPLE/MISSING.JPG",
        backup_photo.file_id };
    auto result = export_photos_worker(request, &opened, qt::test_pairing());
    ASSERT_TRUE(result) << result.error().text();

    EXPECT_EQ(result->exported_count, 3u);
    // A device file of zero bytes counts as failed, as do the broken-off and the missing one.
    // Together with the three exported files this accounts for all six ids.
    EXPECT_EQ(result->failed_file_ids,
        (std::vector<std::string> { "live:DCIM/100APPLE/IMG_0002.JPG", "live:DCIM/100APPLE/EMPTY.JPG",
            "live:DCIM/100APPLE/MISSING.JPG" }));
    EXPECT_EQ(result->total_bytes, 200000u + 1234u + backup_photo.size);
    // The device file broken off mid-transfer leaves nothing under its name;
    // the backup file of the same name, reserved after it, takes the tagged one.
    std::map<std::string, std::string> expected = {
        { "IMG_0001.HEIC", "keep me" },
        { "IMG_0001_DCIM_100.HEIC", generated_content(200000) },
        { "IMG_0003.JPG", generated_content(1234) },
        { "IMG_0002_" + backup_photo.file_id.substr(0, 4) + ".JPG", qt::read_file(backup_photo.stored_path) },
    };
    EXPECT_EQ(folder_files(folder), expected);
}

// Threads the system will not start mean fewer workers: after the first, and
// even none at all (the calling thread works then), every file still comes.
TEST_F(PhotoExport, RefusedWorkerThreadsMeanFewerWorkers)
{
    auto sim = qt::DeviceSim::start(m_home.root() / "sim",
        { { "devices",
            nlohmann::json::array({ { { "udid", export_udid },
                { "files",
                    { { "DCIM/100APPLE/IMG_0001.JPG", { { "size", 3000 } } },
                        { "DCIM/100APPLE/IMG_0002.JPG", { { "size", 4000 } } },
                        { "DCIM/100APPLE/IMG_0003.JPG", { { "size", 5000 } } } } } } }) } });
    m_home.set_env("USBMUXD_SOCKET_ADDRESS", sim.usbmuxd_address());
    // The limit outlives the test that sets it. Lifting it in a destructor also covers the early
    // return of a failed `ASSERT_TRUE` inside the loop, so later tests do not run with too few
    // workers.
    struct Reset {
        ~Reset() { allow_started_workers_for_test(SIZE_MAX); }
    } reset;
    for (std::size_t allowed : { std::size_t { 1 }, std::size_t { 0 } }) {
        SCOPED_TRACE(allowed);
        allow_started_workers_for_test(allowed);
        // A folder for each round: in a shared one the second round would find its names taken and
        // export under tagged ones.
        fs::path folder = m_home.downloads() / ("device-" + std::to_string(allowed));
        fs::create_directories(folder);
        PhotoExportRequest request;
        request.output_dir = m_home.downloads();
        request.reuse_export_dir = folder.string();
        request.device_udid = export_udid;
        request.file_ids = { "live:DCIM/100APPLE/IMG_0001.JPG", "live:DCIM/100APPLE/IMG_0002.JPG",
            "live:DCIM/100APPLE/IMG_0003.JPG" };
        // Device files need no backup, so none is passed.
        auto result = export_photos_worker(request, nullptr, qt::test_pairing());
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(result->exported_count, 3u);
        std::map<std::string, std::string> expected = {
            { "IMG_0001.JPG", generated_content(3000) },
            { "IMG_0002.JPG", generated_content(4000) },
            { "IMG_0003.JPG", generated_content(5000) },
        };
        EXPECT_EQ(folder_files(folder), expected);
    }
}

TEST_F(PhotoExport, DeviceFilesFailWithoutADevice)
{
    // A socket path at which nothing listens, so no device can be reached, not even one plugged
    // into the machine running the test.
    m_home.set_env("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (m_home.root() / "no-usbmuxd.sock").string());
    PhotoExportRequest request;
    request.output_dir = m_home.downloads();
    // The second id names a folder and no file; it too has to come back as a failed id.
    request.file_ids = { "live:DCIM/100APPLE/IMG_0001.HEIC", "live:DCIM/" };
    request.link = device::pairing::DeviceLink::Network;
    // An unreachable device fails each id and not the call, so the caller still gets a result with
    // a folder, here an empty one.
    auto result = export_photos_worker(request, nullptr, qt::test_pairing());
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->failed_file_ids, request.file_ids);
    EXPECT_TRUE(folder_files(result->export_path).empty());
}

TEST(PhotoExportNames, ReservesUniqueNames)
{
    qt::TempHome home;
    fs::path folder = home.root() / "out";
    fs::create_directories(folder);
    // These two leftovers decide the last two cases: `NOTE..partial` makes the name NOTE count as
    // taken, while `photo.partial` leaves the name photo free.
    qt::write_file(folder / "photo.partial", "");
    qt::write_file(folder / "NOTE..partial", "stale");
    // Kept across all cases: a name given out in one row is taken for the rows after it, so their
    // order matters.
    std::set<std::string> taken;
    struct Case {
        const char* name;
        const char* tag;
        const char* expected;
    };
    // The same name asked for four times: first plain, then with the tag, then numbered from 2
    // since the tagged name is gone as well. Without a tag the numbers begin at 1, so the fourth
    // row gets `_1` although `_2` is already out.
    const Case cases[] = {
        { "IMG_0001.HEIC", "a1b2", "IMG_0001.HEIC" },
        { "IMG_0001.HEIC", "a1b2", "IMG_0001_a1b2.HEIC" },
        { "IMG_0001.HEIC", "a1b2", "IMG_0001_2.HEIC" },
        { "IMG_0001.HEIC", "", "IMG_0001_1.HEIC" },
        { "NOTE", "c3d4", "NOTE_c3d4" },
        { "photo", "DCIM_100", "photo" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(unique_export_name(folder, c.name, taken, c.tag), folder / c.expected);
    }
    EXPECT_EQ(partial_path_for(folder / "IMG_0001.HEIC"), folder / "IMG_0001.HEIC.partial");
    // For a device id the tag comes from the first eight bytes of the path after the prefix, with
    // the slash turned into an underscore: `DCIM/100` gives `DCIM_100`.
    EXPECT_EQ(clash_tag_for("live:DCIM/100APPLE/IMG_0001.HEIC"), "DCIM_100");
    // The eighth byte here is the first half of a two-byte character. The tag ends before it, so
    // no broken UTF-8 gets into a file name.
    EXPECT_EQ(clash_tag_for("live:DCIM/AB\xC3\xA9x"), "DCIM_AB");
    EXPECT_EQ(clash_tag_for("7856423042be"), "7856");
    // An id too short for a four-character tag gets a fixed word instead.
    EXPECT_EQ(clash_tag_for("ab"), "file");
}

namespace {

// Whole seconds since the Unix epoch, the unit the expected values are written in. A missing file
// gives -1, which matches no expected date, so the case fails under its own name.
std::int64_t modified_seconds(const fs::path& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0) return -1;
    return status.st_mtim.tv_sec;
}

} // namespace

TEST(PhotoExportDates, ExportedFilesKeepTheBackupsAndTheDevicesDates)
{
    qt::TempHome home;
    const std::int64_t taken = 1500000000; // 2017-07-14, long before this run
    // The two dates are given in both forms the generator takes, seconds and ISO text; the second
    // is 1582979696 in seconds.
    nlohmann::json media = nlohmann::json::array({
        { { "path", "Media/DCIM/100APPLE/IMG_0001.JPG" }, { "content", "first photo" }, { "mtime", taken } },
        { { "path", "Media/DCIM/100APPLE/IMG_0002.MOV" }, { "content", "a movie" },
            { "mtime", "2020-02-29T12:34:56Z" } },
    });
    auto generated = qt::generate_backups(
        { { "apps", { { { "app", "cameraroll" }, { "media", media } } } } }, home.root() / "gen");
    ASSERT_TRUE(generated) << generated.error();
    const auto& backup = generated->backups.front();
    auto sim = qt::DeviceSim::start(home.root() / "sim",
        { { "devices",
            nlohmann::json::array({ { { "udid", export_udid },
                { "files",
                    { { "DCIM/100APPLE/IMG_0100.HEIC",
                        { { "size", 5000 }, { "mtime", 1600000000 } } } } } } }) } });
    home.set_env("USBMUXD_SOCKET_ADDRESS", sim.usbmuxd_address());

    auto opened = QZ_MUST(backup::format::OpenedBackup::open(backup.path, qt::test_sessions()));
    PhotoExportRequest request;
    request.output_dir = home.downloads();
    request.device_udid = export_udid;
    request.file_ids = { backup.find_file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG")->file_id,
        backup.find_file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.MOV")->file_id,
        "live:DCIM/100APPLE/IMG_0100.HEIC" };
    auto result = export_photos_worker(request, &opened, qt::test_pairing());
    ASSERT_TRUE(result) << result.error().text();
    // Stops here with the failed ids in the message; otherwise a failed file would only show up as
    // a date of -1.
    ASSERT_EQ(result->exported_count, 3u) << nlohmann::json(result->failed_file_ids).dump();
    // No reuse folder was given, so the name of the dated folder is known only from the result.
    fs::path folder = result->export_path;
    struct Case {
        const char* name;
        std::int64_t seconds;
    };
    const Case cases[] = {
        { "IMG_0001.JPG", taken },
        { "IMG_0002.MOV", 1582979696 },
        { "IMG_0100.HEIC", 1600000000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(modified_seconds(folder / c.name), c.seconds);
    }
}

// A camera roll of 10,000 photos exported the way the photos view does it,
// in calls of 25 into one folder, each call opening the backup as a command
// does and all but the last saying more follow: every call reads a bounded
// number of index rows, however large the camera roll is, and the last one
// puts all 10,000 in place.
TEST(PhotoExportBatches, EachBatchReadsTheIndexForItsOwnIdsOnly)
{
    qt::TempHome home;
    // Divides evenly into 400 calls of 25.
    constexpr int photos = 10000;
    constexpr std::size_t batch = 25;
    auto generated
        = qt::generate_backups({ { "bulk",
                                   { { "count", photos }, { "store", true }, { "size", 16 },
                                       { "pathTemplate", "Media/DCIM/100APPLE/IMG_{i:06d}.JPG" } } } },
            home.root() / "gen", { .deadline = std::chrono::minutes(5) });
    ASSERT_TRUE(generated) << generated.error();
    const fs::path backup_path = generated->backups.front().path;
    std::vector<std::string> ids;
    {
        // This connection lives only in this block, so reading all the ids is not part of any
        // count below.
        auto opened = QZ_MUST(backup::format::OpenedBackup::open(backup_path, qt::test_sessions()));
        auto statement = QZ_MUST(core::Statement::prepare(opened.index(), "SELECT fileID FROM Files"));
        while (QZ_MUST(statement.step()))
            ids.push_back(statement.text(0));
    }
    // Also shows that the index has no rows besides the photos, so every id sent below can be
    // exported.
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(photos));

    // The index rows one call reads, counted on its own connection.
    auto rows_of_call = [&](std::vector<std::string> batch_ids, const fs::path& into, bool more_batches,
                            std::uint64_t& exported) {
        // A new connection for each call: the trace belongs to the connection, and the schema is
        // read afresh each time, which keeps that overhead the same from call to call.
        auto opened = QZ_MUST(backup::format::OpenedBackup::open(backup_path, qt::test_sessions()));
        std::uint64_t rows = 0;
        ::sqlite3_trace_v2(
            opened.index(), SQLITE_TRACE_ROW,
            [](unsigned, void* counter, void*, void*) {
                // SQLite calls this once for each row a statement returns and passes back the
                // pointer registered with it, here `&rows`. The lambda captures nothing because
                // the C interface takes a plain function pointer.
                ++*static_cast<std::uint64_t*>(counter);
                return 0;
            },
            &rows);
        PhotoExportRequest request;
        request.output_dir = home.downloads();
        request.reuse_export_dir = into.string();
        request.file_ids = std::move(batch_ids);
        request.more_batches = more_batches;
        // Adds to the caller's total. Calls that say more follow add 0, so the whole number
        // arrives with the last one.
        exported += QZ_MUST(export_photos_worker(request, &opened, qt::test_pairing())).exported_count;
        return rows;
    };
    // A call of one id: its row, and what SQLite reads of the schema on a
    // connection's first statement.
    std::uint64_t single_exported = 0;
    std::uint64_t overhead
        = rows_of_call({ ids.front() }, home.downloads() / "single", false, single_exported) - 1;
    // The overhead is only right if the one id was really found and exported, since its row has
    // just been subtracted.
    ASSERT_EQ(single_exported, 1u);

    fs::path folder = home.downloads() / "batches";
    std::uint64_t exported = 0;
    std::uint64_t most_rows = 0;
    // The last round starts at 9975, where 9975 + 25 < 10000 is false, so it alone is sent as the
    // final call.
    for (std::size_t first = 0; first < ids.size(); first += batch) {
        std::vector<std::string> batch_ids(ids.begin() + static_cast<std::ptrdiff_t>(first),
            ids.begin() + static_cast<std::ptrdiff_t>(std::min(first + batch, ids.size())));
        // As the view sends them: the last call places every file.
        most_rows = std::max(
            most_rows, rows_of_call(std::move(batch_ids), folder, first + batch < ids.size(), exported));
    }
    // Would stay below 10,000 if files waiting from any of the 399 earlier calls were forgotten.
    EXPECT_EQ(exported, static_cast<std::uint64_t>(photos));
    // One row per requested id, and nothing of the rest of the camera roll.
    EXPECT_LE(most_rows, overhead + batch);
    // Counts every entry of the folder. With 10,000 files exported, a single partial left behind
    // would make it one too many.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), photos);
}
