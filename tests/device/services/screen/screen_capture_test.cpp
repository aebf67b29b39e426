// Screenshots through stand-in tools and through Debian's idevicescreenshot
// against the simulated device, display details, and mirroring.
#include "core/base64.h"
#include "device/services/images/images.h"
#include "device/services/screen/screen_capture.h"
#include "device/services/wallpaper/wallpaper_files.h"
#include "link_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

using namespace quarnel;
using namespace quarnel::device::services;
using namespace quarnel::device::services::screen;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;
using json = nlohmann::json;

namespace {

// Also forms the file names that the capture tests look for, both in the scratch folder and among
// the wallpapers.
constexpr const char* udid = "00008110-000A1B2C3D4E8040";

// A 3 x 2 RGBA TIFF, as older devices hand screenshots out.
std::string tiff_screenshot(const fs::path& file)
{
    TIFF* tiff = TIFFOpen(file.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 3);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::uint16_t extra[] = { EXTRASAMPLE_UNASSALPHA };
    // The tag takes a count followed by a pointer to 16-bit values. It declares the fourth sample
    // as plain alpha that has not been multiplied into the colours.
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    // Both rows go into a single strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    // Screens are opaque (libtiff's RGBA reading premultiplies other alpha).
    std::uint8_t pixels[] = { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255, 40, 50, 60,
        255, 70, 80, 90, 255 };
    // A row is 3 pixels of 4 bytes, so row 1 starts at byte 12, with the pixel 10, 20, 30, 255.
    for (int row = 0; row < 2; ++row)
        TIFFWriteScanline(tiff, pixels + row * 12, row, 0);
    // Closing writes out what libtiff still holds, the image directory included, so the file must
    // not be read back before this.
    TIFFClose(tiff);
    // The bytes are returned for the test that hands the picture to the simulated device; the
    // other caller uses the file itself.
    return qt::read_file(file);
}

// The same 24 bytes that tiff_screenshot writes, in the same row order. The two must be changed
// together, or the tests would blame the conversion.
const std::vector<std::uint8_t> tiff_pixels
    = { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255 };

// Writes the body as a shell script that can be started like the real tool. The body is shell
// code, so any path put into it has to be quoted by the caller.
fs::path stand_in(const fs::path& folder, const std::string& name, const std::string& body)
{
    fs::path tool = folder / name;
    qt::write_file(tool, "#!/bin/sh\n" + body + "\n");
    // Without the execute permission the script could not be started, and the tests would see a
    // missing tool and not the behaviour scripted in it.
    fs::permissions(tool, fs::perms::owner_all);
    return tool;
}

// Takes the picture out of a data URL and decodes it down to its pixels. Comparing pixels keeps
// the tests independent of how the PNG was compressed.
std::vector<std::uint8_t> pixels_of_url(const std::string& url)
{
    const std::string prefix = "data:image/png;base64,";
    // A failure prints only the first 40 characters, because the URL holds the whole picture.
    EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
    auto png = QZ_MUST(core::base64_decode(url.substr(prefix.size())));
    auto image = QZ_MUST(images::decode_image(png));
    return image.pixels;
}

// The two tools not under test get paths that no test creates, so a devicectl or a receiver
// installed on the machine cannot change the result.
ScreenToolOptions tools(const fs::path& folder, std::optional<fs::path> screenshot)
{
    ScreenToolOptions options;
    options.screenshot_tool = std::move(screenshot);
    options.devicectl = folder / "no-devicectl";
    options.mirroring_receiver = folder / "no-receiver";
    return options;
}

} // namespace

// Each entry point reports its missing tool under an error code of its own, and the capabilities
// say false without failing.
TEST(ScreenCapture, WithoutToolsAnswersTheMissingTools)
{
    qt::TempHome home;
    auto options = tools(home.root(), home.root() / "no-screenshot-tool");
    EXPECT_EQ(json::parse(to_json(get_screen_capabilities(options)).dump()),
        json({ { "displayDetails", false }, { "screenshotTool", false } }));
    EXPECT_EQ(capture_device_screen(udid, false, options).error().text(),
        "KQZ::SCREEN_CAPTURE_UNAVAILABLE::idevicescreenshot not bundled");
    EXPECT_EQ(get_device_display_info(udid, options).error().text(),
        "KQZ::XCODE_TOOLS_REQUIRED::devicectl not installed");
    EXPECT_EQ(open_device_screen_mirror(options).error().text(),
        "KQZ::SETTINGS_OPEN_FAILED::Screen mirroring: no mirroring receiver (uxplay) is installed");
    // Without a tool handed in, no devicectl is looked for anywhere.
    EXPECT_FALSE(get_screen_capabilities(ScreenToolOptions {}).display_details);
}

TEST(ScreenCapture, ConvertsTheToolsTiffAndKeepsTheUsersPicture)
{
    qt::TempHome home;
    fs::path source = home.root() / "shot.tiff";
    tiff_screenshot(source);
    fs::path args = home.root() / "args.txt";
    // The script notes its arguments one to a line, then copies the TIFF to the path it was given
    // last. The empty loop walks through the arguments and leaves the final one in "last".
    auto options = tools(home.root(),
        stand_in(home.root(), "idevicescreenshot",
            "printf '%s\\n' \"$@\" > '" + args.string() + "'\nfor last; do :; done\ncp '" + source.string()
                + "' \"$last\""));
    // A picture of the user's lies in the folder where the capture also saves its own, under the
    // plain device name. It is there to show that the capture writes to another name.
    fs::path pictures = home.data_home() / "Quarnel" / "Wallpapers";
    fs::create_directories(pictures);
    qt::write_file(pictures / (std::string(udid) + ".png"), "the user's own");

    // The slash at the end makes the identifier as sent differ from the form that can go into a
    // file name, so the checks below can tell which one was used where.
    auto capture = capture_device_screen(std::string(udid) + "/", true, options);
    ASSERT_TRUE(capture) << capture.error().text();
    EXPECT_EQ(pixels_of_url(capture->image_data_url), tiff_pixels);
    EXPECT_EQ(capture->source, "idevicescreenshot");
    EXPECT_FALSE(capture->is_locked);
    // Tells milliseconds from seconds: a current time in seconds is around 1.7 thousand million, a
    // thousand times too small to pass.
    EXPECT_GT(capture->captured_at_epoch_ms, 1'700'000'000'000u);

    // The tool got the UDID as sent; the files are named by its safe form,
    // in the private scratch folder.
    std::string sent = qt::read_file(args);
    EXPECT_TRUE(sent.starts_with("--udid\n" + std::string(udid) + "/\n--network\n")) << sent;
    // The text ends in a newline, so the search starts one character before it and finds the
    // newline ahead of the last argument. With "a\nb\n" it starts at index 2, finds index 1 and
    // leaves "b\n"; the next line then drops the newline.
    fs::path shot = sent.substr(sent.rfind('\n', sent.size() - 2) + 1);
    shot = shot.string().substr(0, shot.string().size() - 1);
    // The tool is given a name ending in .png but delivers a TIFF, so the conversion cannot go by
    // the file's extension.
    EXPECT_EQ(shot.filename(), "iphone-screen-" + std::string(udid) + ".png");
    struct stat folder { };
    ASSERT_EQ(::stat(shot.parent_path().c_str(), &folder), 0);
    // The mask removes the file type bits and leaves the permissions, which must admit the owner
    // alone.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // The raw screenshot is gone once the capture returns, while its folder remains, as the stat
    // above needs.
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_EQ(qt::read_file(pictures / (std::string(udid) + ".png")), "the user's own");
    // The saved file must hold the same PNG bytes as the answer. The prefix
    // "data:image/png;base64," is 22 characters long, hence the offset.
    EXPECT_EQ(qt::read_file(pictures / wallpaper::screenshot_file_name(udid)),
        std::string(reinterpret_cast<const char*>(
                        QZ_MUST(core::base64_decode(capture->image_data_url.substr(22))).data()),
            QZ_MUST(core::base64_decode(capture->image_data_url.substr(22))).size()));
}

// Runs one misbehaving script per case. A file that is empty or no picture gives
// SCREEN_CAPTURE_FAILED, while no file or a failing exit gives SCREEN_CAPTURE_UNAVAILABLE.
TEST(ScreenCapture, ReportsWhatTheToolFailedToDo)
{
    qt::TempHome home;
    struct Case {
        const char* name;
        std::string body;
        const char* error;
    };
    // The tool's error output is trimmed before it is reported: "  device is gone " loses its
    // outer spaces. The message about the developer disk image is passed on in full, with an
    // explanation added in brackets.
    const Case cases[] = {
        { "EmptyFile", "for last; do :; done\n: > \"$last\"", "KQZ::SCREEN_CAPTURE_FAILED::empty image" },
        { "NoFile", "exit 0", "KQZ::SCREEN_CAPTURE_UNAVAILABLE::no output" },
        { "Fails", "echo '  device is gone ' >&2\nexit 3",
            "KQZ::SCREEN_CAPTURE_UNAVAILABLE::device is gone" },
        { "NotAPicture", "for last; do :; done\necho text > \"$last\"",
            "KQZ::SCREEN_CAPTURE_FAILED::unsupported image format" },
        { "NoDeveloperImage",
            "echo 'Could not start screenshotr service! Remember that you have to mount the Developer disk "
            "image on "
            "your device if you want to use the screenshotr service.'\nexit 255",
            "KQZ::SCREEN_CAPTURE_UNAVAILABLE::Could not start screenshotr service! Remember that you have to "
            "mount the "
            "Developer disk image on your device if you want to use the screenshotr service. (the screenshot "
            "service "
            "needs the device's developer disk image mounted; iOS 17 and later offer no screenshot service "
            "to this "
            "tool)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = tools(home.root(), stand_in(home.root(), std::string("tool-") + c.name, c.body));
        auto capture = capture_device_screen(udid, false, options);
        ASSERT_FALSE(capture);
        EXPECT_EQ(capture.error().text(), c.error);
        // A failed capture must leave no picture behind under the name of a screenshot.
        EXPECT_FALSE(
            fs::exists(home.data_home() / "Quarnel" / "Wallpapers" / wallpaper::screenshot_file_name(udid)));
    }
    EXPECT_EQ(capture_device_screen("/..", false, tools(home.root(), stand_in(home.root(), "ok", "exit 0")))
                  .error()
                  .text(),
        "KQZ::DEVICE_UNREACHABLE::invalid udid");
}

// Runs the whole path with a real tool: it fetches the TIFF from the simulated device's screenshot
// service, and the capture converts it. It is skipped where the tool is not installed.
TEST(ScreenCapture, DebianToolTakesTheSimulatedDevicesScreenshot)
{
    if (!fs::exists("/usr/bin/idevicescreenshot")) GTEST_SKIP() << "idevicescreenshot is not installed";
    qt::TempHome scratch;
    std::string tiff = tiff_screenshot(scratch.root() / "shot.tiff");
    // The picture is handed over in base64, since JSON text cannot carry raw bytes.
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices",
        json::array({ { { "udid", udid }, { "client_certificate", "host_or_root" },
            { "services",
                { { "com.apple.mobile.screenshotr",
                    { { "kind", "screenshotr" },
                        { "image", { { "$data", core::base64_encode(tiff) } } } } } } } } }) } });
    ScreenToolOptions options;
    options.screenshot_tool = "/usr/bin/idevicescreenshot";
    // Again a path that does not exist, so no installed devicectl takes part.
    options.devicectl = usbmuxd.home().root() / "no-devicectl";
    auto capture = capture_device_screen(udid, false, options);
    ASSERT_TRUE(capture) << capture.error().text();
    EXPECT_EQ(pixels_of_url(capture->image_data_url), tiff_pixels);
}

// Covers the parser by itself, without starting a tool. Whatever the text does not give keeps its
// default: 828 by 1792, scale 2, portrait, backlight on.
TEST(DisplayInfo, ReadsDevicectlsOutput)
{
    struct Case {
        const char* name;
        std::string output;
        json expected;
    };
    // The orientation ends at the comma, so "landscapeLeft, x" gives "landscapeLeft". A size with
    // three numbers is ignored as a whole, but with two parts each is read for itself: "(abc,
    // 700)" keeps the default width of 828 and sets the height to 700.
    const Case cases[] = {
        { "AllLines",
            "Displays:\r\n  nativeSize: (1179.0, 2556.0)\n  pointScale: 3.0\n  non-flat orientation: "
            "landscapeLeft, x\n",
            { { "width", 1179.0 }, { "height", 2556.0 }, { "scale", 3.0 }, { "orientation", "landscapeLeft" },
                { "isBacklightOn", true } } },
        { "NoneOfThem", "nothing here\n",
            { { "width", 828.0 }, { "height", 1792.0 }, { "scale", 2.0 }, { "orientation", "portrait" },
                { "isBacklightOn", true } } },
        { "ThreeNumbersAndOneUnreadable", "nativeSize: (1, 2, 3)\nnativeSize: (abc, 700)\nBacklight Is Off\n",
            { { "width", 828.0 }, { "height", 700.0 }, { "scale", 2.0 }, { "orientation", "portrait" },
                { "isBacklightOn", false } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = parse_display_info(c.output);
        json got = { { "width", info.width }, { "height", info.height }, { "scale", info.scale },
            { "orientation", info.orientation }, { "isBacklightOn", info.is_backlight_on } };
        EXPECT_EQ(got, c.expected);
    }
}

// The lock state has three values: locked, unlocked and unknown, the last when the output says
// neither. An unknown state is passed on as empty and does not make the display details fail.
TEST(DisplayInfo, ProbesTheLockStateAndPassesFailuresOn)
{
    qt::TempHome home;
    struct Case {
        const char* output;
        std::optional<bool> locked;
    };
    // The second text contains both words and must count as unlocked. Since "unlocked" has
    // "locked" inside it, a search for "locked" alone would get this case wrong.
    const Case cases[] = {
        { "Device Is Locked", true },
        { "locked: true, unlocked", false },
        { "nothing", std::nullopt },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        ScreenToolOptions options;
        // One script answers both questions: when the third argument is "displays" it prints a
        // scale, and otherwise the text of the case. The counter gives every case a script of its
        // own.
        options.devicectl = stand_in(home.root(), "devicectl" + std::to_string(n++),
            std::string("if [ \"$3\" = displays ]; then echo 'pointScale: 3'; else echo '") + c.output
                + "'; fi");
        EXPECT_EQ(probe_lock_state(udid, options), c.locked);
        auto info = get_device_display_info(udid, options);
        ASSERT_TRUE(info) << info.error().text();
        EXPECT_EQ(info->scale, 3.0);
        // The display details must carry the same lock state that the probe gave on its own.
        EXPECT_EQ(info->is_locked, c.locked);
        EXPECT_EQ(info->screen_url, std::string("devices://device/open?id=") + udid);
    }
    // A tool that exists but exits with an error shares the error code of a missing one; only the
    // text, "devicectl failed", differs.
    ScreenToolOptions failing;
    failing.devicectl = stand_in(home.root(), "devicectl-fails", "exit 1");
    EXPECT_EQ(
        get_device_display_info(udid, failing).error().text(), "KQZ::XCODE_TOOLS_REQUIRED::devicectl failed");
}

TEST(ScreenMirror, StartsTheReceiver)
{
    qt::TempHome home;
    fs::path started = home.root() / "started";
    ScreenToolOptions options;
    options.mirroring_receiver = stand_in(home.root(), "uxplay", "touch '" + started.string() + "'");
    auto opened = open_device_screen_mirror(options);
    ASSERT_TRUE(opened) << opened.error().text();
    // The answer is this fixed word although the program started is the receiver.
    EXPECT_EQ(*opened, "quicktime_opened");
    // The call may return before the receiver has done its work, so the file is polled for: 500
    // rounds of 10 milliseconds, about 5 seconds at most, ending as soon as it appears.
    for (int i = 0; i < 500 && !fs::exists(started); ++i)
        ::usleep(10000);
    EXPECT_TRUE(fs::exists(started));
}
