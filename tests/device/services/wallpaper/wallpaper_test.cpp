// The wallpaper sources in order, the SpringBoard preview cache, and the
// user's own picture, against the simulated device and generated backups.
#include "backup/catalog/backup_wallpaper.h"
#include "backupgen.h"
#include "core/base64.h"
#include "device/services/images/images.h"
#include "device/services/wallpaper/device_wallpaper.h"
#include "link_test_support.h"
#include "platform/paths.h"
#include "tree_listing.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <utime.h>

using namespace quarnel;
using namespace quarnel::device::services;
using namespace quarnel::device::services::wallpaper;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;
using json = nlohmann::json;

namespace {

constexpr const char* udid = "00008110-000A1B2C3D4E8030";

// As the command resolves it: a backup's picture through the backup layer.
DeviceWallpaperInfo resolve(const std::optional<std::string>& device)
{
    // The backup lookups are passed in as two functions, one for the product type and one for the
    // picture, so the resolver itself does not call the backup layer by name.
    return resolve_device_wallpaper(device,
        { &backup::catalog::device_backups_product_type, &backup::catalog::device_backups_wallpaper });
}

// A PNG of noise, large enough to count as a real preview.
std::vector<std::byte> noise_png(std::uint32_t side, std::uint8_t seed)
{
    // Four bytes per pixel, so a side of 40 gives 6400 bytes of noise. Noise hardly compresses,
    // which keeps the PNG above the 1000 bytes a preview must exceed.
    images::RgbaImage image { side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 4) };
    // The same seed gives the same picture in every run, and different seeds let a test tell which
    // source a picture came from. The arithmetic is unsigned, so wrapping around is well defined.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : image.pixels) {
        state = state * 1103515245u + 12345u;
        // Takes the top byte, as the low bits of such a generator repeat after a short period.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return QZ_MUST(images::encode_png(image));
}

std::string text_of(const std::vector<std::byte>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string png_url(const std::vector<std::byte>& bytes)
{
    return core::data_url("image/png", bytes);
}

// `wallpapers` maps screen names to the pictures the service returns. `device` adds further keys
// to the description.
json springboard_device(json wallpapers, json device = json::object())
{
    json desc = { { "udid", udid },
        { "services",
            { { "com.apple.springboardservices",
                { { "kind", "springboardservices" }, { "wallpapers", std::move(wallpapers) } } } } } };
    // update() replaces whole top-level keys, so a `services` entry in `device` would remove the
    // springboard service set above.
    desc.update(device);
    return { { "devices", json::array({ desc }) } };
}

// JSON has no type for bytes, so the simulated device's configuration carries them as base64 under
// `$data`.
json data_of(const std::vector<std::byte>& bytes)
{
    return { { "$data", core::base64_encode(bytes) } };
}

// Counts how often the service was started on the device. A picture served from the cache starts
// none, so the count shows where an answer came from.
std::size_t springboard_starts(qt::SimulatedUsbmuxd& usbmuxd)
{
    return qt::log_entries(
        usbmuxd.sim(), { { "Request", "StartService" }, { "Service", "com.apple.springboardservices" } })
        .size();
}

// The folder of the user's own pictures, in the data home; the previews are cached in the cache
// home instead.
fs::path pictures(const qt::TempHome& home)
{
    return home.data_home() / "Quarnel" / "Wallpapers";
}

// An 8 x 8 grey JPEG from libjpeg.
std::vector<std::byte> small_jpeg()
{
    jpeg_compress_struct info {};
    jpeg_error_mgr error {};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on an error, so no return codes are checked
    // here.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself. It keeps both addresses and fills
    // them in by the end of the compression, so the two variables have to outlive it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 8;
    info.image_height = 8;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    // One row of 8 RGB pixels, all of them 0x80, is used for each of the 8 lines.
    std::vector<unsigned char> row(8 * 3, 0x80);
    // libjpeg advances next_scanline with each row written, which ends the loop.
    while (info.next_scanline < 8) {
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Writes out the remaining data and sets the final buffer and size, so the copy below must not
    // be made earlier.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::byte> bytes(
        reinterpret_cast<std::byte*>(buffer), reinterpret_cast<std::byte*>(buffer) + size);
    // Destroying the compressor does not release the output buffer; it came from malloc and
    // belongs to the caller.
    std::free(buffer);
    return bytes;
}

} // namespace

TEST(SpringBoardPreview, FetchesOnceAndServesTheCacheWithinTheHour)
{
    auto lock = noise_png(40, 1);
    // A preview of 1000 bytes or less would not be accepted, and the cache checks below would then
    // fail for the wrong reason.
    ASSERT_GT(lock.size(), 1000u);
    qt::SimulatedUsbmuxd usbmuxd(
        springboard_device({ { "lockscreen", data_of(lock) }, { "homescreen", data_of(lock) } }));
    fs::path cache
        = usbmuxd.home().cache_home() / "Quarnel" / "wallpapers" / (std::string(udid) + "_lockscreen.png");

    // The first round asks the device and writes the cache file, the second is answered from that
    // file: two equal answers, one service start.
    for (int round = 0; round < 2; ++round) {
        auto url = fetch_springboard_wallpaper(udid, "lockscreen");
        ASSERT_TRUE(url) << url.error().text();
        EXPECT_EQ(*url, png_url(lock));
    }
    EXPECT_EQ(springboard_starts(usbmuxd), 1u);
    EXPECT_EQ(qt::read_file(cache), text_of(lock));

    // An entry an hour old, or no larger than 1000 bytes, is fetched again. The
    // younger entry is ten seconds short of the hour, so a slow machine between
    // the ageing and the fetch does not push it over.
    auto age = [&](int seconds) {
        // Sets the access and modification times back, which makes the file look old without any
        // waiting.
        struct utimbuf times {
            std::time(nullptr) - seconds, std::time(nullptr) - seconds
        };
        ASSERT_EQ(::utime(cache.c_str(), &times), 0);
    };
    age(3590);
    ASSERT_TRUE(fetch_springboard_wallpaper(udid, "lockscreen"));
    EXPECT_EQ(springboard_starts(usbmuxd), 1u);
    // An age of exactly 3600 s already counts as too old.
    age(3600);
    ASSERT_TRUE(fetch_springboard_wallpaper(udid, "lockscreen"));
    EXPECT_EQ(springboard_starts(usbmuxd), 2u);
    // Writing makes the file new again, so only its size, exactly 1000 bytes, can cause the third
    // start.
    qt::write_file(cache, std::string(1000, 'x'));
    ASSERT_TRUE(fetch_springboard_wallpaper(udid, "lockscreen"));
    EXPECT_EQ(springboard_starts(usbmuxd), 3u);

    // The screen name asks the device in lower case and caches as passed.
    ASSERT_TRUE(fetch_springboard_wallpaper(udid, "HomeScreen"));
    // The entries are in the order of the requests, so the last one belongs to the fetch just
    // made.
    auto asked = qt::log_entries(usbmuxd.sim(), { { "service", "com.apple.springboardservices" } });
    EXPECT_EQ(asked.back()["request"]["wallpaperName"], "homescreen");
    EXPECT_TRUE(fs::exists(cache.parent_path() / (std::string(udid) + "_HomeScreen.png")));
}

TEST(SpringBoardPreview, ReportsWhatTheDeviceFailsToGive)
{
    // Only the home screen is configured, with one picture of 999 bytes. That gives two different
    // failures: the device has nothing for the lock screen, and what it gives for the home screen
    // is too small.
    qt::SimulatedUsbmuxd usbmuxd(
        springboard_device({ { "homescreen", data_of(std::vector<std::byte>(999)) } }));
    EXPECT_EQ(fetch_springboard_wallpaper(udid, "lockscreen").error().text(),
        "SpringBoard duvar kağıdı çıkarılamadı: Failed to retrieve wallpaper for lockscreen from "
        "SpringBoard");
    EXPECT_EQ(fetch_springboard_wallpaper(udid, "homescreen").error().text(),
        "Çıkarılan görsel çok küçük veya bozuk");
}

TEST(DeviceWallpaper, FallsBackThroughTheSourcesInOrder)
{
    // Different seeds, so that mixing up the two screens would show in the URLs.
    auto lock = noise_png(40, 2);
    auto home_screen = noise_png(40, 3);
    // A live preview wins and brings the home screen along.
    {
        // The braces end the simulated device and its home before the next step, which therefore
        // finds neither a device nor a cached preview.
        qt::SimulatedUsbmuxd usbmuxd(springboard_device(
            { { "lockscreen", data_of(lock) }, { "homescreen", data_of(home_screen) } },
            { { "values",
                { { "", { { "ProductType", "iPhone15,2" }, { "DeviceEnclosureColor", "#E3D0BF" } } } } } }));
        // Written out and parsed again, so the keys are checked as a reader of the JSON text meets
        // them.
        auto info = json::parse(to_json(resolve(std::string(udid))).dump());
        EXPECT_EQ(info["source"], "springboard_lockdown");
        EXPECT_EQ(info["dataUrl"], png_url(lock));
        EXPECT_EQ(info["homescreenDataUrl"], png_url(home_screen));
        EXPECT_EQ(info["marketingName"], "iPhone 14 Pro");
        EXPECT_EQ(info["colorName"], "Altın");
        EXPECT_EQ(info["udid"], udid);
    }
    // Without a device: the user's picture, then the default one.
    {
        qt::TempHome home;
        fs::create_directories(pictures(home));
        auto own = noise_png(8, 4);
        auto fallback = noise_png(8, 5);
        // Only the default picture exists at first, so a call without a device has to find it
        // under the udid "default".
        qt::write_file(pictures(home) / "default.png", text_of(fallback));
        auto info = resolve(std::nullopt);
        EXPECT_EQ(info.source, "user_custom");
        EXPECT_EQ(info.udid, "default");
        EXPECT_EQ(info.data_url, png_url(fallback));
        // Now both files exist, and the one named after the device has to win.
        qt::write_file(pictures(home) / (std::string(udid) + ".png"), text_of(own));
        EXPECT_EQ(resolve(std::string(udid)).data_url, png_url(own));
        // An id with a slash is not used to build a path; the call is answered as if no device had
        // been named.
        EXPECT_EQ(resolve(std::string("bad/udid")).udid, "default");
    }
    // Nothing at all: the model's placeholder.
    {
        qt::TempHome home;
        // No device, no picture and no backup, so the product type is unknown as well and the
        // iPhone 11 stands in for it.
        auto info = resolve(std::string(udid));
        EXPECT_EQ(info.source, "model_default");
        EXPECT_EQ(info.marketing_name, "iPhone 11");
        EXPECT_EQ(info.color_name, "Gece Yarısı (Midnight)");
        EXPECT_FALSE(info.is_locked);
        ASSERT_TRUE(info.data_url.starts_with("data:image/svg+xml;base64,"));
        // 26 is the length of the prefix checked above; the rest is the base64 of the SVG.
        auto svg = QZ_MUST(core::base64_decode(info.data_url.substr(26)));
        EXPECT_NE(text_of(svg).find(">IPHONE 11</text>"), std::string::npos);
    }
}

TEST(DeviceWallpaper, TakesAPictureFromALocalBackupBeforeThePlaceholder)
{
    qt::TempHome home;
    auto jpeg = small_jpeg();
    auto png = noise_png(8, 6);
    // `extra` adds keys to the backup file's entry or replaces them, so a case states only how it
    // differs from a good thumbnail.
    auto thumbnail = [&](nlohmann::json extra) {
        json file
            = { { "domain", "HomeDomain" }, { "path", "Library/SpringBoard/LockBackgroundThumbnail.jpg" },
                  { "contentBase64", core::base64_encode(jpeg) } };
        file.update(extra);
        return file;
    };
    struct Case {
        const char* name;
        json files;
        std::string source;
        std::string data_url;
        bool link_out = false; // the stored file becomes a link to a picture outside the backup
    };
    // Each refused entry has one flaw: a path as its id, 40 characters that are not hexadecimal
    // digits, or a link in place of the stored file. These have to end at the placeholder, not in
    // an error. The bitmap case lists two files, and the second is used because the first cannot
    // be decoded.
    const Case cases[] = {
        { "thumbnail", { thumbnail(json::object()) }, "backup_local", core::data_url("image/jpeg", jpeg) },
        // An id that would lead out of the folder is passed over.
        { "escaping id", { thumbnail({ { "fileID", "../escape" }, { "store", false } }) }, "model_default",
            "" },
        // So is an id that is no file ID, and a stored file that leads out.
        { "not hexadecimal", { thumbnail({ { "fileID", std::string(40, 'z') } }) }, "model_default", "" },
        { "link out of the backup", { thumbnail(json::object()) }, "model_default", "", true },
        // An undecodable bitmap gives way to the next place.
        { "bitmap then picture",
            { { { "domain", "HomeDomain" }, { "path", "Library/SpringBoard/LockBackground.cpbitmap" },
                  { "content", "no bitmap" } },
                { { "domain", "HomeDomain" }, { "path", "Library/Wallpaper/own.png" },
                    { "contentBase64", core::base64_encode(png) } } },
            "backup_local", png_url(png) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = *platform::app_support_dir() / "Backups";
        std::error_code ignored;
        // A backup left by the case before could supply the picture this case must not find. In
        // the first round there is nothing to remove, which is fine.
        fs::remove_all(root, ignored);
        auto generated = qt::generate_backups(
            { { "backups",
                { { { "folder", udid }, { "device", { { "udid", udid } } }, { "files", c.files } } } } },
            root);
        ASSERT_TRUE(generated) << generated.error();
        if (c.link_out) {
            const auto* stored = generated->backups.front().find_file(
                "HomeDomain", "Library/SpringBoard/LockBackgroundThumbnail.jpg");
            ASSERT_NE(stored, nullptr);
            // A valid JPEG that lies outside the backup folder, so it can only be refused for
            // where it is, not for what it holds.
            auto outside = home.root() / "outside.jpg";
            qt::write_file(outside, text_of(jpeg));
            // A link cannot be created over an existing file, so the stored one goes first.
            fs::remove(stored->stored_path);
            fs::create_symlink(outside, stored->stored_path);
        }
        auto info = resolve(std::string(udid));
        EXPECT_EQ(info.source, c.source);
        // The cases that end at the placeholder leave the URL empty and are judged by the source
        // alone.
        if (!c.data_url.empty()) {
            EXPECT_EQ(info.data_url, c.data_url);
        }
    }
}

TEST(DeviceWallpaper, StoresOnlyPicturesUnderTheirRealType)
{
    qt::TempHome home;
    // The folder comes before the checks of the picture: the tree below
    // shows only what a rejected picture would have written.
    fs::create_directories(pictures(home));
    auto png = noise_png(8, 6);
    std::string payload = core::base64_encode(png);
    struct Case {
        const char* name;
        std::string udid;
        std::string image;
        const char* error; // "" for success
    };
    // 10485761 is 10 * 1024 * 1024 + 1, one byte over the limit after decoding. Those bytes are no
    // picture either, so the error shows that the size is checked before the type. The offset in
    // the base64 error counts from after the data URL's prefix. A line end after the payload is
    // accepted, and so is a payload without a prefix.
    const Case cases[] = {
        { "BadUdid", "a/b", payload,
            "Cihaz UDID geçersiz karakterler içeriyor (sadece alfanumerik ve tire izinlidir)" },
        { "NotBase64", udid, "data:image/png;base64,@@@@",
            "Geçersiz görsel verisi: invalid symbol @ at offset 0" },
        { "NoPicture", udid, core::base64_encode(std::string("plain text")),
            "Geçersiz görsel verisi: not a PNG or JPEG picture" },
        { "TooLarge", udid, core::base64_encode(std::string(10485761, 'x')),
            "Duvar kağıdı görseli maksimum boyutu (10MB) aşıyor" },
        { "DataUrl", udid, "data:image/png;base64," + payload + "\n", "" },
        { "BarePayload", udid, payload, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, since the successful ones change the tree.
        auto before = qt::tree_listing(home.root());
        auto stored = set_device_wallpaper(c.udid, c.image);
        // Tests the first character: an empty text means that the case has to succeed.
        if (*c.error) {
            ASSERT_FALSE(stored);
            EXPECT_EQ(stored.error().text(), c.error);
            EXPECT_EQ(qt::tree_listing(home.root()), before);
            continue;
        }
        ASSERT_TRUE(stored) << stored.error().text();
        EXPECT_EQ(*stored, png_url(png));
        // The stored bytes are the ones that were sent; the picture is not encoded again.
        EXPECT_EQ(qt::read_file(pictures(home) / (std::string(udid) + ".png")), text_of(png));
    }

    // A JPEG is kept and served as one, and replaces the PNG; removal takes
    // the user's picture only.
    auto jpeg = small_jpeg();
    // No type is given with this payload, so it has to be recognised from the bytes.
    auto stored = set_device_wallpaper(udid, core::base64_encode(jpeg));
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(*stored, core::data_url("image/jpeg", jpeg));
    // If both files were left, one device would have two pictures, and which one is shown would
    // depend on the search order.
    EXPECT_FALSE(fs::exists(pictures(home) / (std::string(udid) + ".png")));
    EXPECT_EQ(resolve(std::string(udid)).data_url, core::data_url("image/jpeg", jpeg));

    // These two files lie in the same folder and have to survive the removal: the default picture
    // and the device's screenshot.
    qt::write_file(pictures(home) / "default.png", text_of(png));
    qt::write_file(pictures(home) / screenshot_file_name(udid), text_of(png));
    auto before = qt::tree_listing(home.root());
    ASSERT_TRUE(remove_device_wallpaper(udid));
    // Made relative to the home, the form in which the listing names its files.
    fs::path removed = fs::relative(pictures(home) / (std::string(udid) + ".jpg"), home.root());
    // Comparing the whole tree shows that the JPEG is gone and that nothing else was removed or
    // added.
    EXPECT_EQ(qt::tree_listing(home.root()), qt::without(before, removed.string()));
    // Removing a picture that is no longer there succeeds too, so the call can be repeated.
    ASSERT_TRUE(remove_device_wallpaper(udid));
    EXPECT_EQ(remove_device_wallpaper("").error().text(), "Cihaz UDID boş olamaz");
}
