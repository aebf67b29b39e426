/*
 * Runs outside tools as child processes and turns their files and printed text into results for
 * the page. A capture checks the tool, the udid and the folders before anything is started, lets
 * the tool write into the scratch folder, converts the image, keeps a copy and then asks for the
 * lock state. Display details and lock state both come from run_devicectl, whose text is searched
 * for known phrases. A lock state that cannot be had is left empty and never fails the call that
 * wanted it. No state is held between calls beyond the files on disk.
 */
#include "device/services/screen/screen_capture.h"

#include "core/ascii_text.h"
#include "core/base64.h"
#include "core/unicode_text.h"
#include "core/utf8.h"
#include "device/services/images/images.h"
#include "device/services/private_files.h"
#include "device/services/wallpaper/wallpaper_files.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/helper_tools.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sys_error.h"
#include "runtime/scratch_area.h"

#include <charconv>
#include <fmt/format.h>

namespace quarnel::device::services::screen {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view screenshot_tool_name = "idevicescreenshot";
constexpr std::string_view mirroring_receiver_name = "uxplay";
// 64 << 20 is 67,108,864 bytes (64 MiB), the limit handed to the read of the tool's image.
constexpr std::size_t max_screenshot_bytes = 64 << 20;
// Debian's tool reaches the screenshot service only where the developer
// disk image is mounted, which devices on iOS 17 and later no longer offer.
constexpr std::string_view developer_image_note
    = "the screenshot service needs the device's developer disk image mounted; iOS 17 and later offer no "
      "screenshot service to this tool";

// A failed status and a path that is not a regular file both give none, so callers cannot tell
// them apart.
std::optional<fs::path> regular_file(const fs::path& path)
{
    if (auto status = platform::file_status(path); status && status->is_regular()) return path;
    return std::nullopt;
}

// A path handed in that is no regular file gives none; the lookup is not tried as a second choice.
std::optional<fs::path> screenshot_tool(const ScreenToolOptions& options)
{
    if (options.screenshot_tool) return regular_file(*options.screenshot_tool);
    return platform::find_helper_tool(screenshot_tool_name);
}

std::optional<fs::path> devicectl(const ScreenToolOptions& options)
{
    // Linux has no install of Apple's developer tools to look in: only a
    // tool handed in explicitly is used.
    if (options.devicectl) return regular_file(*options.devicectl);
    return std::nullopt;
}

std::string trimmed_text(const std::string& bytes)
{
    return std::string(core::trim_white_space(core::utf8_lossy(bytes)));
}

// What the tool said: its standard error, else (Debian's tool writes its
// complaints there) its standard output, else "no output".
std::string tool_message(const platform::ProcessOutput& output)
{
    std::string message = trimmed_text(output.stderr_text);
    if (message.empty()) message = trimmed_text(output.stdout_text);
    if (message.empty()) return "no output";
    // Only the search uses the lowered copy; the message keeps its own capitals, with the note
    // added in brackets.
    if (core::ascii_lower(message).find("developer disk image") != std::string::npos)
        message = fmt::format("{} ({})", message, developer_image_note);
    return message;
}

// The whole trimmed text has to be one number: " 2.0" gives 2, while "2.0x" and an empty text give
// none. from_chars ignores the locale, so the decimal point is "." everywhere.
std::optional<double> read_number(std::string_view text)
{
    text = core::ascii_trim(text);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The text after the line's first ":" up to the next ":" or the end.
std::string_view after_colon(std::string_view line)
{
    // For "pointScale: 2.0" this gives " 2.0", with the space left for the caller to trim. A line
    // without a colon gives an empty view, which read_number then refuses.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view rest = line.substr(colon + 1);
    return rest.substr(0, rest.find(':'));
}

std::uint64_t now_epoch_ms()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the unsigned result would turn into a
    // huge time; it is reported as 0.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The screenshot as PNG: a PNG as it came, a TIFF (what older devices send)
// converted.
Result<std::vector<std::byte>> as_png(std::vector<std::byte> bytes)
{
    // The type is judged from the bytes, since the scratch file is named ".png" whatever the tool
    // wrote into it.
    auto type = images::sniff_image_type(bytes);
    if (type == images::ImageType::Png) return bytes;
    if (type != images::ImageType::Tiff)
        return fail(ErrorCode::ScreenCaptureFailed, "unsupported image format");
    auto image = images::decode_image(bytes);
    if (!image) return fail(ErrorCode::ScreenCaptureFailed, image.error().text());
    auto png = images::encode_png(*image);
    if (!png) return fail(ErrorCode::ScreenCaptureFailed, png.error().text());
    return std::move(*png);
}

} // namespace

Json to_json(const ScreenCapabilities& capabilities)
{
    return Json { { "displayDetails", capabilities.display_details },
        { "screenshotTool", capabilities.screenshot_tool } };
}

Json to_json(const ScreenCapture& capture)
{
    // An unknown lock state is sent as null, which keeps it apart from false, a device found
    // unlocked.
    return Json {
        { "imageDataUrl", capture.image_data_url },
        { "capturedAtEpochMs", capture.captured_at_epoch_ms },
        { "isLocked", capture.is_locked ? Json(*capture.is_locked) : Json(nullptr) },
        { "source", capture.source },
    };
}

Json to_json(const DeviceDisplayInfo& info)
{
    return Json {
        { "width", info.width },
        { "height", info.height },
        { "scale", info.scale },
        { "orientation", info.orientation },
        { "isBacklightOn", info.is_backlight_on },
        { "isLocked", info.is_locked ? Json(*info.is_locked) : Json(nullptr) },
        { "screenUrl", info.screen_url },
    };
}

// Only the presence of the tools is tested; neither is run, so a true here does not promise that a
// capture will work. The values stand in the order of the struct's fields.
ScreenCapabilities get_screen_capabilities(const ScreenToolOptions& options)
{
    return { devicectl(options).has_value(), screenshot_tool(options).has_value() };
}

// The result becomes part of file names, so separators and dots must not survive: "00-a/../b"
// becomes "00-ab". It can come out empty, which capture_device_screen refuses.
std::string safe_udid(std::string_view udid)
{
    std::string safe;
    for (char c : udid)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') safe += c;
    return safe;
}

Result<std::string> run_devicectl(const std::vector<std::string>& args, const ScreenToolOptions& options)
{
    auto tool = devicectl(options);
    if (!tool) return fail(ErrorCode::XcodeToolsRequired, "devicectl not installed");
    platform::ChildCommand command { *tool, args, {}, std::nullopt };
    auto output = platform::run_process(command, options.devicectl_limit);
    if (!output) return fail(ErrorCode::XcodeToolsRequired, output.error().text());
    // A failed run reports only its standard error; what it printed on standard output is dropped.
    if (output->exit_status != 0) {
        std::string detail = trimmed_text(output->stderr_text);
        return fail(ErrorCode::XcodeToolsRequired, detail.empty() ? "devicectl failed" : detail);
    }
    return core::utf8_lossy(output->stdout_text);
}

std::optional<bool> probe_lock_state(std::string_view udid, const ScreenToolOptions& options)
{
    // The tool is told to give up after 8 seconds, well inside the 30-second default after which
    // run_process's own limit applies.
    auto output = run_devicectl(
        { "device", "info", "lockState", "--device", std::string(udid), "--timeout", "8" }, options);
    if (!output) return std::nullopt;
    std::string lowered = core::ascii_lower(*output);
    auto holds = [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; };
    // The unlocked phrases must be tested first, because "unlocked: true" also contains "locked:
    // true". Text with none of the phrases leaves the state unknown.
    if (holds("unlocked") || holds("islocked: false") || holds("locked: false")) return false;
    if (holds("islocked: true") || holds("locked: true") || holds("device is locked")) return true;
    return std::nullopt;
}

// Facts that the output lacks keep the defaults of DeviceDisplayInfo. When several lines carry the
// same fact, the last readable number wins, so with more than one display listed the later size
// replaces the earlier.
DeviceDisplayInfo parse_display_info(std::string_view output)
{
    DeviceDisplayInfo info;
    info.is_backlight_on = core::ascii_lower(output).find("backlight is off") == std::string::npos;
    std::size_t start = 0;
    while (start < output.size()) {
        // The last line may lack a newline; find then gives npos, min turns it into the size, and
        // start moves past the end and stops the loop.
        std::size_t end = std::min(output.find('\n', start), output.size());
        std::string_view line = output.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        if (line.find("nativeSize:") != std::string_view::npos) {
            std::size_t open = line.find('(');
            std::size_t close = line.find(')');
            // The closing bracket must follow the opening one, or the length below would wrap
            // around.
            if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
                std::string_view inside = line.substr(open + 1, close - open - 1);
                std::size_t comma = inside.find(',');
                // Exactly one comma is accepted: "(828.0, 1792.0)" gives 828 and 1792, while three
                // values are ignored. Each half is read by itself, so an unreadable one keeps its
                // earlier value.
                if (comma != std::string_view::npos
                    && inside.find(',', comma + 1) == std::string_view::npos) {
                    if (auto width = read_number(inside.substr(0, comma))) info.width = *width;
                    if (auto height = read_number(inside.substr(comma + 1))) info.height = *height;
                }
            }
        }
        if (line.find("pointScale:") != std::string_view::npos)
            if (auto scale = read_number(after_colon(line))) info.scale = *scale;
        if (line.find("non-flat orientation:") != std::string_view::npos) {
            // Further details after a comma are cut off: " portrait, x" becomes "portrait".
            std::string_view value = after_colon(line);
            info.orientation = std::string(core::ascii_trim(value.substr(0, value.find(','))));
        }
    }
    return info;
}

Result<ScreenCapture> capture_device_screen(
    std::string_view device_udid, bool network, const ScreenToolOptions& options)
{
    auto tool = screenshot_tool(options);
    if (!tool) return fail(ErrorCode::ScreenCaptureUnavailable, "idevicescreenshot not bundled");
    std::string safe = safe_udid(device_udid);
    if (safe.empty()) return fail(ErrorCode::DeviceUnreachable, "invalid udid");
    // The pictures folder is settled before the tool starts, so a missing home folder costs no
    // wait for a screenshot.
    auto pictures = wallpaper::user_wallpaper_dir();
    if (!pictures) return fail(ErrorCode::HomeDirMissing, "");
    if (auto made = platform::make_folders(*pictures); !made)
        return platform::fail_os(ErrorCode::FileWriteFailed, made.error());
    std::error_code error;

    // The scratch root is this user's alone, so the tool's file cannot be
    // prepared or read by anyone else.
    auto scratch = runtime::scratch_root();
    if (!scratch) return fail(ErrorCode::ScreenCaptureFailed, scratch.error().text());
    fs::path shot = *scratch / fmt::format("iphone-screen-{}.png", safe);
    // A file left by an earlier run has to go first, since the check after the tool takes a
    // regular file at this path as its result.
    fs::remove(shot, error);

    std::vector<std::string> args { "--udid", std::string(device_udid) };
    if (network) args.emplace_back("--network");
    args.push_back(shot.string());
    auto output = platform::run_process({ *tool, args, {}, std::nullopt }, options.screenshot_limit);
    if (!output) return fail(ErrorCode::ScreenCaptureFailed, output.error().text());
    // A zero exit status is not enough: a tool that ends well without writing a file is also
    // reported, with whatever it printed.
    if (output->exit_status != 0 || !regular_file(shot))
        return fail(ErrorCode::ScreenCaptureUnavailable, tool_message(*output));

    auto bytes = platform::read_regular(shot, max_screenshot_bytes);
    // The scratch copy is removed before the read's result is looked at, so a failed read does not
    // leave it behind either.
    fs::remove(shot, error);
    if (!bytes) return platform::fail_os(ErrorCode::ScreenCaptureFailed, bytes.error());
    if (bytes->empty()) return fail(ErrorCode::ScreenCaptureFailed, "empty image");
    auto raw = std::as_bytes(std::span(bytes->data(), bytes->size()));
    auto png = QZ_TRY(as_png(std::vector<std::byte>(raw.begin(), raw.end())));

    // The kept copy is part of the result: if it cannot be written the whole capture fails,
    // although the image is already in memory.
    if (auto kept = replace_file(*pictures / wallpaper::screenshot_file_name(safe), png); !kept)
        return fail(ErrorCode::FileWriteFailed, kept.error().text());

    ScreenCapture capture;
    capture.image_data_url = core::data_url("image/png", png);
    capture.captured_at_epoch_ms = now_epoch_ms();
    // This is asked after the shot, so it tells the state at that later moment. Without devicectl
    // it stays empty and the capture still succeeds.
    capture.is_locked = probe_lock_state(device_udid, options);
    return capture;
}

Result<DeviceDisplayInfo> get_device_display_info(
    std::string_view device_udid, const ScreenToolOptions& options)
{
    // Only this first run can fail the call. The lock state below is a second run, so with the
    // default limits the two may take up to 60 seconds together.
    std::string output = QZ_TRY(run_devicectl(
        { "device", "info", "displays", "--device", std::string(device_udid), "--timeout", "8" }, options));
    DeviceDisplayInfo info = parse_display_info(output);
    info.is_locked = probe_lock_state(device_udid, options);
    info.screen_url = fmt::format("devices://device/open?id={}", device_udid);
    return info;
}

Result<std::string> open_device_screen_mirror(const ScreenToolOptions& options)
{
    // Linux has no QuickTime Player; an AirPlay mirroring receiver shows the
    // device's screen once the user picks this computer in Screen Mirroring.
    std::optional<fs::path> receiver = options.mirroring_receiver
        ? regular_file(*options.mirroring_receiver)
        : platform::find_helper_tool(mirroring_receiver_name);
    if (!receiver)
        return fail(
            ErrorCode::SettingsOpenFailed, "Screen mirroring: no mirroring receiver (uxplay) is installed");
    // The receiver runs detached: success means it was started, and nothing here notices if it
    // ends later.
    if (auto started = platform::spawn_detached({ *receiver, {}, {}, std::nullopt }); !started)
        return fail(
            ErrorCode::SettingsOpenFailed, fmt::format("Screen mirroring: {}", started.error().text()));
    return std::string("quicktime_opened");
}

} // namespace quarnel::device::services::screen
