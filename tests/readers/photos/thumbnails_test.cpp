// Thumbnails served through the cache folder: backup photos of a generated
// camera roll, device photos of a simulated device, the answers for what
// cannot be shown, the folder's safety, and pruning by age and size. The
// whole cache folder is compared after each step.
#include "readers/photos/thumbnails.h"
#include "test_registries.h"

#include "core/utf8.h"
#include "readers/photos/thumbnail_image.h"
#include "readers/photos/thumbnail_key.h"
#include "support/backupgen.h"
#include "support/devicesim.h"
#include "support/temp_home.h"
#include "support/test_pictures.h"

#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::readers::photos;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* thumbnail_udid = "00008110-000A1B2C3D4E5F63";
constexpr std::string_view url_prefix = "data:image/jpeg;base64,";

// EVP_DecodeBlock gives three bytes for each four characters and counts padding as zero bytes, so
// one byte is taken off for each '=' at the end. "TQ==" decodes to 3 bytes, less 2, which leaves
// the single byte "M". Malformed text gives an empty string.
std::string base64_decode(std::string_view text)
{
    std::string bytes(text.size() / 4 * 3, '\0');
    int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (size < 0) return {};
    bytes.resize(static_cast<std::size_t>(size) - std::count(text.end() - 2, text.end(), '='));
    return bytes;
}

std::string base64_encode(std::string_view bytes)
{
    // Four characters for each started group of three bytes, plus one for the zero EVP_EncodeBlock
    // writes at the end. The size it returns leaves that zero out, so the resize drops it: the 12
    // bytes of "cached bytes" need a buffer of 17 and give 16 characters.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(size));
    return text;
}

// A folder that can't be opened, or doesn't exist yet, gives an empty set instead of an exception,
// so a test can check that nothing was cached whether or not the cache folder was made. Entries of
// every kind are listed, links and folders too, but not what lies below them.
std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

// Sets access and modification time alike, to a whole second. The ASSERT leaves only this helper:
// the test is marked as failed but runs on.
void set_mtime(const fs::path& path, std::int64_t seconds)
{
    timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A file of `size` bytes that takes no room on disk.
void sparse_file(const fs::path& path, std::uint64_t size, std::int64_t mtime)
{
    // O_EXCL makes a leftover file of the same name a failure, so callers must clear the name
    // before they create it again.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    // Extending an empty file leaves a hole, which reads as zeros. The file's reported size is
    // what the pruning tests rely on.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    // This has to come last, because ftruncate itself sets the modification time to the present.
    set_mtime(path, mtime);
}

// As the command asks: the request's backup opened as it lies, when it names one.
Result<std::string> thumbnail(const ThumbnailRequest& request)
{
    // Declared outside the condition so that the opened backup outlives the call below, which gets
    // only a plain pointer to it.
    std::optional<backup::format::BackupOpening> opened;
    if (request.backup_path && !core::is_blank(*request.backup_path))
        opened = backup::format::OpenedBackup::open(
            *request.backup_path, qt::test_sessions(), backup::format::BackupReading::AsItLies);
    // A request without a backup path, or with a blank one, passes a null pointer here; live
    // requests and the refusals of blank paths take this way.
    return generate_thumbnail_blocking(request, opened ? &**opened : nullptr, qt::test_pairing());
}

// Each test gets a fresh home, generated backup and cache path, so files cached by one test can't
// answer in another.
class Thumbnails : public ::testing::Test {
protected:
    Thumbnails()
    {
        auto generated = qt::generate_backups({ { "preset", "photos" } }, m_home.root() / "gen");
        // GoogleTest's fatal assertions can't be used in a constructor; an exception thrown here
        // is reported as a failure of the test instead.
        if (!generated) throw std::runtime_error(generated.error());
        m_backup = generated->backups.front();
        // Only the path is worked out; the folder isn't created here. Tests that need it
        // beforehand make it themselves, the others leave that to the first cached thumbnail.
        m_cache = m_home.cache_home() / "quarnel" / "thumbnails";
    }

    // Throws for an unknown path, so callers can use the reference without a check and a wrong
    // path fails the test with its name.
    const qt::GeneratedFile& file(const std::string& path)
    {
        const auto* found = m_backup.find_file("CameraRollDomain", path);
        if (!found) throw std::runtime_error("no file " + path);
        return *found;
    }

    // Asks by file id and backup path, with no device named. The backup is opened anew on each
    // call, as thumbnail() does it.
    Result<std::string> backup_thumbnail(const std::string& path)
    {
        ThumbnailRequest request;
        request.file_id = file(path).file_id;
        request.backup_path = m_backup.path.string();
        return thumbnail(request);
    }

    // The JPEG of a data URL, decoded.
    static Result<Image> picture_of(const std::string& url, const fs::path& scratch)
    {
        // Checked before the prefix is cut off, since substr would throw on a URL shorter than the
        // prefix.
        if (!url.starts_with(url_prefix)) return fail("not a JPEG data URL");
        qt::write_file(scratch, base64_decode(std::string_view(url).substr(url_prefix.size())));
        return decode_image_file(scratch);
    }

    qt::TempHome m_home;
    qt::GeneratedBackup m_backup;
    fs::path m_cache;
};

} // namespace

TEST_F(Thumbnails, BackupPhotosAreRenderedOnceAndServedFromTheCache)
{
    const auto& wide = file("Media/DCIM/100APPLE/IMG_0002.JPG");
    auto first = backup_thumbnail("Media/DCIM/100APPLE/IMG_0002.JPG");
    ASSERT_TRUE(first) << first.error().text();
    auto picture = picture_of(*first, m_home.root() / "first.jpg");
    ASSERT_TRUE(picture) << picture.error().text();
    EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(400u, 200u));

    // The version part of the key comes from the stored file's size and whole seconds of its
    // modification time. It must be read before the test changes that time further down, or the
    // key would be that of the later version.
    struct stat status { };
    ASSERT_EQ(::stat(wide.stored_path.c_str(), &status), 0);
    std::string key = thumbnail_cache_key({ m_backup.path.string(), m_backup.path.filename().string(),
        wide.file_id, fmt::format("size={}_mtime={}", status.st_size, status.st_mtim.tv_sec) });
    EXPECT_EQ(names_in(m_cache), std::set<std::string> { key + ".jpg" });
    struct stat folder { };
    // lstat doesn't follow links, so the mode is that of the entry itself and not of something it
    // points to.
    ASSERT_EQ(::lstat(m_cache.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // The cached file answers, byte for byte, even when it differs from what
    // a new rendering would give.
    qt::write_file(m_cache / (key + ".jpg"), "cached bytes");
    auto second = backup_thumbnail("Media/DCIM/100APPLE/IMG_0002.JPG");
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(*second, std::string(url_prefix) + base64_encode("cached bytes"));

    // A new modification time is a new version: a new file beside the old one.
    set_mtime(wide.stored_path, 1700000000);
    auto third = backup_thumbnail("Media/DCIM/100APPLE/IMG_0002.JPG");
    ASSERT_TRUE(third) << third.error().text();
    // Equal to the first answer and not to the planted "cached bytes": the new key missed the
    // cache and the unchanged picture was rendered again.
    EXPECT_EQ(*third, *first);
    EXPECT_EQ(names_in(m_cache).size(), 2u);

    auto tall = backup_thumbnail("Media/DCIM/100APPLE/IMG_0003.PNG");
    ASSERT_TRUE(tall) << tall.error().text();
    picture = picture_of(*tall, m_home.root() / "tall.jpg");
    ASSERT_TRUE(picture) << picture.error().text();
    // Twice as high as wide, so the height reaches 400 first and the width follows at 200.
    EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(200u, 400u));
    EXPECT_EQ(names_in(m_cache).size(), 3u);
}

TEST_F(Thumbnails, AnswersForWhatCannotBeShown)
{
    // Files that are no PNG or JPEG leave nothing in the cache.
    for (const char* path : { "Media/DCIM/100APPLE/IMG_0001.HEIC", "Media/DCIM/100APPLE/IMG_0001.MOV",
             "Media/DCIM/100APPLE/IMG_0003.AAE" }) {
        SCOPED_TRACE(path);
        auto refused = backup_thumbnail(path);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "Could not generate thumbnail");
        EXPECT_TRUE(names_in(m_cache).empty());
    }

    // Points to a socket that doesn't exist, so the live requests below can't reach a real device
    // attached to the machine running the tests.
    m_home.set_env("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (m_home.root() / "no-usbmuxd.sock").string());
    const std::string jpeg_id = file("Media/DCIM/100APPLE/IMG_0002.JPG").file_id;
    const std::string backup = m_backup.path.string();
    struct Case {
        const char* name;
        ThumbnailRequest request;
        const char* error;
    };
    // Only the lower-case "live:" prefix makes a request a live one. A plain file id isn't looked
    // up on a device even when one is named, and "LIVE:" is searched for in the backup. A quote or
    // a line feed in a live path is refused with its own message, whether a device is named or
    // not.
    const Case cases[] = {
        { "BlankBackupPath", { jpeg_id, "  ", std::nullopt },
            "No valid backup or device source provided for thumbnail" },
        { "NoBackupPathButADevice", { jpeg_id, std::nullopt, thumbnail_udid },
            "No valid backup or device source provided for thumbnail" },
        { "NotInTheBackup", { std::string(40, 'a'), backup, std::nullopt },
            "Source file not found in backup manifest" },
        { "LiveWithAQuote", { "live:DCIM/100APPLE/IMG\"1.JPG", std::nullopt, std::nullopt },
            "Invalid live media path" },
        { "LiveWithALineFeed", { "live:DCIM/100APPLE/IMG\n1.JPG", std::nullopt, thumbnail_udid },
            "Invalid live media path" },
        { "CapitalLiveIsABackupId", { "LIVE:DCIM/100APPLE/IMG_0001.JPG", backup, std::nullopt },
            "Source file not found in backup manifest" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = thumbnail(c.request);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text(), c.error);
    }
    auto no_device = thumbnail({ "live:DCIM/100APPLE/IMG_0001.JPG", std::nullopt, std::nullopt });
    ASSERT_FALSE(no_device);
    // Only the start is compared, as the rest describes the failed connection.
    EXPECT_TRUE(no_device.error().text().starts_with("AFC bağlantısı açılamadı: "))
        << no_device.error().text();
    EXPECT_TRUE(names_in(m_cache).empty());
}

TEST_F(Thumbnails, DevicePhotosAreServedFromTheCacheWithoutTheDevice)
{
    std::string jpeg = qt::read_file(file("Media/DCIM/100APPLE/IMG_0002.JPG").stored_path);
    // Held by pointer so that the simulator can be destroyed in the middle of the test, before the
    // cached request.
    auto sim = std::make_unique<qt::DeviceSim>(qt::DeviceSim::start(m_home.root() / "sim",
        { { "devices",
            nlohmann::json::array({ { { "udid", thumbnail_udid },
                { "files",
                    { { "DCIM/100APPLE/IMG_0002.JPG", { { "base64", base64_encode(jpeg) } } },
                        { "DCIM/100APPLE/IMG_0003.MOV", { { "size", 3000000 } } } } } } }) } }));
    m_home.set_env("USBMUXD_SOCKET_ADDRESS", sim->usbmuxd_address());
    ThumbnailRequest request { "live:DCIM/100APPLE/IMG_0002.JPG", std::nullopt, thumbnail_udid };
    auto first = thumbnail(request);
    ASSERT_TRUE(first) << first.error().text();
    auto picture = picture_of(*first, m_home.root() / "live.jpg");
    ASSERT_TRUE(picture) << picture.error().text();
    EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(400u, 200u));
    // A live key holds the device, the id with its prefix and the path without it, but no size or
    // time. It can therefore be worked out from the request alone, which is what lets the cache
    // answer once the device is gone.
    EXPECT_EQ(names_in(m_cache),
        std::set<std::string> { thumbnail_cache_key({ std::string("live:") + thumbnail_udid, "live_stream",
                                    request.file_id, "DCIM/100APPLE/IMG_0002.JPG" })
            + ".jpg" });

    auto video = thumbnail({ "live:DCIM/100APPLE/IMG_0003.MOV", std::nullopt, thumbnail_udid });
    ASSERT_FALSE(video);
    EXPECT_EQ(video.error().text(), "Could not generate thumbnail");
    auto missing = thumbnail({ "live:DCIM/100APPLE/NONE.JPG", std::nullopt, thumbnail_udid });
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("Cihazdan görsel okunamadı: ")) << missing.error().text();

    // From here on no simulated device is left to read the picture from, so an equal answer has to
    // come from the cached file.
    sim.reset();
    auto cached = thumbnail(request);
    ASSERT_TRUE(cached) << cached.error().text();
    EXPECT_EQ(*cached, *first);
    // Still the one photo: neither the refused video nor the missing file left an entry.
    EXPECT_EQ(names_in(m_cache).size(), 1u);
}

TEST_F(Thumbnails, ACacheFolderOfAnotherModeIsRepairedAndALinkRefused)
{
    fs::path elsewhere = m_home.root() / "elsewhere";
    fs::create_directories(elsewhere);
    // Mode 0750 differs from the private 0700, so a change of mode made through the link would
    // show in the check below.
    fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::create_directories(m_cache.parent_path());
    fs::create_directory_symlink(elsewhere, m_cache);
    // A cache refused costs only the caching: the thumbnail is answered.
    auto linked = backup_thumbnail("Media/DCIM/100APPLE/IMG_0002.JPG");
    ASSERT_TRUE(linked) << linked.error().text();
    EXPECT_TRUE(linked->starts_with("data:image/jpeg;base64,")) << linked->substr(0, 40);
    EXPECT_TRUE(names_in(elsewhere).empty());
    struct stat target { };
    // stat follows links, though here it is given the target's own path.
    ASSERT_EQ(::stat(elsewhere.c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 0777, 0750u) << "the link's target is left as it is";

    // A folder of this user's that others may enter is made private again
    // and used.
    fs::remove(m_cache);
    // Removing the link freed the name without touching its target, so a real folder can take its
    // place.
    fs::create_directory(m_cache);
    // Set explicitly to 0755, because the mode create_directory gives depends on the umask.
    fs::permissions(m_cache,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
            | fs::perms::others_exec);
    auto repaired = backup_thumbnail("Media/DCIM/100APPLE/IMG_0002.JPG");
    ASSERT_TRUE(repaired) << repaired.error().text();
    struct stat folder { };
    ASSERT_EQ(::lstat(m_cache.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(names_in(m_cache).size(), 1u);
}

TEST_F(Thumbnails, HeicAndTurnedPhotosOfABackupAndADeviceStandUpright)
{
    std::string heic = qt::quadrant_heic(320, 160);
    // Orientation 6 is a quarter turn, so a picture 320 x 160 when upright is stored 160 x 320.
    // Were the turn ignored, the thumbnail would be 200 x 400 and fail the size check.
    std::string turned = qt::oriented_quadrant_jpeg(320, 160, 6);
    nlohmann::json media = nlohmann::json::array({
        { { "path", "Media/DCIM/100APPLE/IMG_0010.HEIC" }, { "contentBase64", base64_encode(heic) } },
        { { "path", "Media/DCIM/100APPLE/IMG_0011.JPG" }, { "contentBase64", base64_encode(turned) } },
    });
    auto generated = qt::generate_backups(
        { { "apps", { { { "app", "cameraroll" }, { "media", media } } } } }, m_home.root() / "gen-heic");
    ASSERT_TRUE(generated) << generated.error();
    const auto& backup = generated->backups.front();
    auto sim = qt::DeviceSim::start(m_home.root() / "sim",
        { { "devices",
            nlohmann::json::array({ { { "udid", thumbnail_udid },
                { "files",
                    { { "DCIM/100APPLE/IMG_0010.HEIC", { { "base64", base64_encode(heic) } } },
                        { "DCIM/100APPLE/IMG_0011.JPG",
                            { { "base64", base64_encode(turned) } } } } } } }) } });
    m_home.set_env("USBMUXD_SOCKET_ADDRESS", sim.usbmuxd_address());

    // The same two pictures are asked for by both routes, from the backup and from the device, and
    // held to the same expectations.
    std::vector<std::pair<std::string, ThumbnailRequest>> requests;
    for (const char* path : { "Media/DCIM/100APPLE/IMG_0010.HEIC", "Media/DCIM/100APPLE/IMG_0011.JPG" })
        requests.push_back({ path,
            { backup.find_file("CameraRollDomain", path)->file_id, backup.path.string(), std::nullopt } });
    for (const char* path : { "live:DCIM/100APPLE/IMG_0010.HEIC", "live:DCIM/100APPLE/IMG_0011.JPG" })
        requests.push_back({ path, { path, std::nullopt, thumbnail_udid } });
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        auto url = thumbnail(request);
        ASSERT_TRUE(url) << url.error().text();
        auto picture = picture_of(*url, m_home.root() / "upright.jpg");
        ASSERT_TRUE(picture) << picture.error().text();
        ASSERT_EQ(std::pair(picture->width, picture->height), std::pair(400u, 200u));
        // Centres of the four 200 x 100 quadrants, row by row, in the order of quadrant_colours.
        // They lie far from the borders, where scaling and JPEG blend neighbouring colours.
        const std::pair<std::uint32_t, std::uint32_t> centres[]
            = { { 100, 50 }, { 300, 50 }, { 100, 150 }, { 300, 150 } };
        for (std::size_t q = 0; q < 4; ++q)
            for (std::size_t c = 0; c < 3; ++c) {
                // Rows are packed without padding, three bytes a pixel. The centre (300, 50) is
                // pixel 50 * 400 + 300 = 20300 and starts at byte 60900.
                const std::uint8_t* pixel
                    = picture->pixels.data() + (centres[q].second * 400 + centres[q].first) * 3;
                // The wide tolerance allows for lossy coding, yet a swapped quadrant should still
                // show.
                EXPECT_NEAR(pixel[c], qt::quadrant_colours[q][c], 40) << "quadrant " << q << " channel " << c;
            }
    }
    // Two pictures from two sources make four entries, since the source is part of the key.
    EXPECT_EQ(names_in(m_cache).size(), 4u);
}

TEST_F(Thumbnails, PrunesByAgeAndThenBySize)
{
    // A fixed time, handed to the pruning below, makes the ages exact to the second whenever the
    // test runs.
    const std::int64_t now = 1800000000;
    const std::int64_t day = 86400;
    constexpr std::uint64_t mb = 1000000;
    struct File {
        const char* name;
        std::uint64_t size;
        std::int64_t age;
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        std::set<std::string> kept;
    };
    // The cases bracket the limits. A total of 260 MB is left alone and 270 MB is not; deletion,
    // oldest first, goes on at 200 MB and stops at 130 MB. In the first case 300 MB loses "a",
    // then "b", and ends at 100 MB. A file of exactly seven days stays, one second more removes
    // it, and a time in the future counts as young.
    const Case cases[] = {
        { "YoungOverTheLimit",
            { { "a", 100 * mb, 3 * day }, { "b", 100 * mb, 2 * day }, { "c", 100 * mb, day } }, { "c" } },
        // The old files are gone; what remains is under the limit and stays.
        { "OldAndYoung",
            { { "old1", 100 * mb, 8 * day }, { "old2", 100 * mb, 9 * day }, { "young", 100 * mb, day } },
            { "young" } },
        { "AtTheAgeLimit", { { "exact", 10, 7 * day }, { "older", 10, 7 * day + 1 }, { "future", 10, -day } },
            { "exact", "future" } },
        { "UnderTheLimit", { { "a", 130 * mb, 3 * day }, { "b", 130 * mb, 2 * day } }, { "a", "b" } },
        // Deletion stops as soon as the total is at the target or below.
        { "DownToTheTarget", { { "a", 140 * mb, 2 * day }, { "b", 130 * mb, day } }, { "b" } },
    };
    fs::create_directories(m_cache);
    fs::permissions(m_cache, fs::perms::owner_all);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& f : c.files)
            sparse_file(m_cache / f.name, f.size, now - f.age);
        // A folder and a link lie among the files to show that pruning leaves both in place,
        // whatever else it deletes.
        fs::create_directory(m_cache / "folder");
        fs::create_symlink(m_home.root() / "gen", m_cache / "link");
        prune_thumbnail_cache(m_cache, std::chrono::system_clock::time_point(std::chrono::seconds(now)));
        auto expected = c.kept;
        expected.insert({ "folder", "link" });
        EXPECT_EQ(names_in(m_cache), expected);
        // Empties the cache for the next case, which may use the same names again. The loop runs
        // over a set already read, so deleting doesn't disturb it.
        for (const auto& name : names_in(m_cache))
            fs::remove(m_cache / name);
    }
    // Neither the pruning nor the clearing above went through the link to the generated backup.
    EXPECT_TRUE(fs::exists(m_home.root() / "gen"));
}

TEST_F(Thumbnails, PrunesOnEverySixtyFourthRequest)
{
    fs::create_directories(m_cache);
    fs::permissions(m_cache, fs::perms::owner_all);
    // The real clock is needed here, as the requests take no time from the test.
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // The big file alone exceeds the size limit and is the older of the two, so it goes first and
    // the 10 bytes left are far below the target. Both are under a minute or so old, which keeps
    // the age limit out of play.
    auto fill = [&] {
        sparse_file(m_cache / "big", 300000000, now - 60);
        sparse_file(m_cache / "small", 10, now - 30);
    };
    // A request that fails after the pruning turn, so nothing else is written.
    ThumbnailRequest request { "x", std::nullopt, std::nullopt };
    fill();
    int requests = 0;
    // Other tests in the same process may already have made requests, so the first pruning can
    // come at any of the next 64. Stopping right after it fixes the starting point for the exact
    // count below.
    while (fs::exists(m_cache / "big") && requests < 64) {
        (void)thumbnail(request);
        ++requests;
    }
    ASSERT_FALSE(fs::exists(m_cache / "big")) << "no pruning in 64 requests";
    EXPECT_EQ(names_in(m_cache), std::set<std::string> { "small" });
    // The small file survived the pruning and must go before fill() can create it again.
    fs::remove(m_cache / "small");
    fill();
    // Counted from the pruning just seen, 63 requests must leave the big file alone and the one
    // after them must delete it.
    for (int i = 0; i < 63; ++i)
        (void)thumbnail(request);
    EXPECT_TRUE(fs::exists(m_cache / "big"));
    (void)thumbnail(request);
    EXPECT_EQ(names_in(m_cache), std::set<std::string> { "small" });
}
