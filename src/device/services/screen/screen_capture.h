// Screenshots, display details and screen mirroring of a connected device,
// all through outside tools: the screenshot tool "idevicescreenshot" (found
// by the helper-tool lookup), Apple's `devicectl` (an Xcode install, which
// Linux never has, so none is looked for unless one is handed in), and a
// mirroring receiver.
//
// A capture writes the tool's image into the private scratch folder, turns a
// TIFF into PNG, and keeps a copy as the device's last screenshot in the
// user pictures folder (never over the user's own picture). Every call
// blocks (child processes, files) and runs on the blocking pool.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::device::services::screen {

// Where the tools are and how long they may run; tests put stand-ins here.
struct ScreenToolOptions {
    std::optional<std::filesystem::path> screenshot_tool; // none: the helper-tool lookup
    std::optional<std::filesystem::path> devicectl; // none: no devicectl (Linux has none)
    std::optional<std::filesystem::path> mirroring_receiver; // none: the lookup of "uxplay"
    std::chrono::milliseconds screenshot_limit { std::chrono::seconds(60) };
    std::chrono::milliseconds devicectl_limit { std::chrono::seconds(30) };
};

struct ScreenCapabilities {
    bool display_details = false;
    bool screenshot_tool = false;
};
Json to_json(const ScreenCapabilities& capabilities);
ScreenCapabilities get_screen_capabilities(const ScreenToolOptions& options = {});

struct ScreenCapture {
    std::string image_data_url;
    std::uint64_t captured_at_epoch_ms = 0;
    std::optional<bool> is_locked;
    std::string source { "idevicescreenshot" };
};
Json to_json(const ScreenCapture& capture);

struct DeviceDisplayInfo {
    double width = 828.0;
    double height = 1792.0;
    double scale = 2.0;
    std::string orientation { "portrait" };
    bool is_backlight_on = true;
    std::optional<bool> is_locked;
    std::string screen_url;
};
Json to_json(const DeviceDisplayInfo& info);

// `udid` with every character but "-", ASCII letters and digits removed.
std::string safe_udid(std::string_view udid);

// Runs devicectl with `args`. Failures: XCODE_TOOLS_REQUIRED with "devicectl
// not installed", the launch error, or its trimmed standard error ("devicectl
// failed" when empty).
Result<std::string> run_devicectl(
    const std::vector<std::string>& args, const ScreenToolOptions& options = {});

// true (locked), false (unlocked) or none, from devicectl's lock state.
std::optional<bool> probe_lock_state(std::string_view udid, const ScreenToolOptions& options = {});

// The display facts in devicectl's output (the lock state is left out).
DeviceDisplayInfo parse_display_info(std::string_view output);

// Failures (coded): SCREEN_CAPTURE_UNAVAILABLE "idevicescreenshot not
// bundled", DEVICE_UNREACHABLE "invalid udid", HOME_DIR_MISSING,
// FILE_WRITE_FAILED, SCREEN_CAPTURE_FAILED (launch, read, "empty image",
// "unsupported image format", a decoding error), SCREEN_CAPTURE_UNAVAILABLE
// with the tool's message or "no output".
Result<ScreenCapture> capture_device_screen(
    std::string_view device_udid, bool network, const ScreenToolOptions& options = {});

// Failures: those of run_devicectl.
Result<DeviceDisplayInfo> get_device_display_info(
    std::string_view device_udid, const ScreenToolOptions& options = {});

// Starts a mirroring receiver and answers "quicktime_opened", the text the
// page knows. Failure: SETTINGS_OPEN_FAILED.
Result<std::string> open_device_screen_mirror(const ScreenToolOptions& options = {});

} // namespace quarnel::device::services::screen
