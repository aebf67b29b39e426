// The apps of a connected device through its installation proxy
// ("com.apple.mobile.installation_proxy"): the listing and the removal of an
// app the user installed, confirmed by a second listing.
//
// Each operation opens its own lockdown session and service connection
// (lockdown's framing: a 4-byte big-endian length, then a property list) and
// closes them when it returns. Every call blocks inside its command task,
// each read within its connection's time-out and the whole exchange within
// an overall bound; any thread.
#pragma once

#include "core/json.h"
#include "core/plist.h"
#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::device::services::installation_proxy {

inline constexpr std::string_view service_name = "com.apple.mobile.installation_proxy";

struct LiveApp {
    std::string bundle_id;
    std::string version { "1.0" };
    std::string display_name;
    std::string app_type { "User" };
    std::optional<std::string> signer_identity;
    bool ui_file_sharing_enabled = false;
    std::optional<std::uint64_t> static_disk_usage;
    std::optional<std::uint64_t> dynamic_disk_usage;
    // Whether the device named the app's type: an app of unknown type is
    // never removed.
    bool has_application_type = false;
};

Json to_json(const LiveApp& app);

// The app of one dictionary of a Browse reply, or none without a non-empty
// string CFBundleIdentifier.
std::optional<LiveApp> live_app_from(const core::PlistDict& entry);

// Adds the apps of one reply of a listing to `apps`; true when the reply's
// Status is exactly "Complete". Fails with "Expected dictionary in browse
// chunk" or "Installation proxy listing holds more than {} apps".
Result<bool> add_browse_chunk(
    const core::PlistValue& reply, std::vector<LiveApp>& apps, std::size_t max_apps);

// The Browse request: every app, with the nine attributes the listing shows.
core::PlistDict browse_request();

struct ProxyLimits {
    std::chrono::seconds listing_read_timeout { 10 };
    std::chrono::seconds removal_read_timeout { 60 };
    // A device that keeps sending replies without finishing is cut off.
    std::chrono::seconds overall { 300 };
    std::size_t max_apps = 20000;
};

// The device's apps in the order it sent them, reply after reply, until a
// reply whose Status is exactly "Complete". Failures: the device link's
// texts, "Expected dictionary in browse chunk", "Installation proxy listing
// holds more than {} apps", "Installation proxy listing did not complete
// within {} seconds".
Result<std::vector<LiveApp>> installation_proxy_browse(
    std::uint32_t device_id, std::string_view udid, const ProxyLimits& limits = {});

// find_device_id, then the listing.
Result<std::vector<LiveApp>> get_live_apps(std::string_view udid, const ProxyLimits& limits = {});

// Removes a user-installed app and confirms with a new listing that it is
// gone. Failures, in the order they are checked: the device link's texts,
// "Application is not installed on the connected device", "Invalid
// application bundle identifier", "Only user-installed applications can be
// removed", "Expected dictionary in uninstall response", "Application
// removal failed: {}", "The device reported completion, but the application
// is still installed".
Result<void> uninstall_live_app(
    std::string_view udid, std::string_view bundle_id, const ProxyLimits& limits = {});

} // namespace quarnel::device::services::installation_proxy
