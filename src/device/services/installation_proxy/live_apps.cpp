/*
 * Lists a device's apps through its installation proxy and removes user-installed ones. Each
 * listing or removal opens its own lockdown session and connection in open_proxy, sends one
 * request and then reads replies until one has the status "Complete". An uninstall is framed by
 * two listings: the first shows that the app is present and of type "User", the second that it has
 * gone. Read time-outs, the overall deadline and the listing's size cap come from the caller's
 * ProxyLimits.
 */
#include "device/services/installation_proxy/live_apps.h"

#include "core/unicode_text.h"
#include "core/utf8.h"
#include "device/transport/lockdown_client.h"
#include "device/transport/plist_framing.h"
#include "device/transport/usbmux_client.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace quarnel::device::services::installation_proxy {

namespace {

using core::PlistArray;
using core::PlistDict;
using core::PlistValue;
using Clock = std::chrono::steady_clock;

// The attributes the listing asks for. live_app_from reads these same keys, so a new field needs
// its key in both places.
constexpr std::array<std::string_view, 9> return_attributes {
    "CFBundleIdentifier",
    "CFBundleShortVersionString",
    "CFBundleDisplayName",
    "CFBundleName",
    "ApplicationType",
    "SignerIdentity",
    "UIFileSharingEnabled",
    "StaticDiskUsage",
    "DynamicDiskUsage",
};

constexpr std::size_t max_bundle_id_bytes = 255;

const std::string* string_at(const PlistDict& dict, std::string_view key)
{
    const PlistValue* value = dict.find(key);
    return value ? value->as_string() : nullptr;
}

std::optional<std::uint64_t> unsigned_at(const PlistDict& dict, std::string_view key)
{
    const PlistValue* value = dict.find(key);
    const auto* integer = value ? value->as_integer() : nullptr;
    return integer ? integer->as_unsigned() : std::nullopt;
}

bool has_status(const PlistDict& reply, std::string_view status)
{
    const std::string* value = string_at(reply, "Status");
    return value && *value == status;
}

// The order is fixed: the pair record opens the session, and the session starts the service, whose
// reply names the port and whether to use SSL. The timeout given here is for the service
// connection; the session has its own.
Result<transport::DeviceStream> open_proxy(
    std::uint32_t device_id, std::string_view udid, std::chrono::seconds timeout)
{
    transport::PairRecord record = QZ_TRY(transport::read_pair_record(udid));
    auto session = QZ_TRY(transport::start_lockdown_session(
        device_id, std::move(record), std::nullopt, transport::lockdown_session_timeout));
    transport::ServiceInfo info = QZ_TRY(session.start_service(service_name));
    return session.connect_service(info.port, info.enable_ssl, timeout);
}

// Accepts 1 to 255 bytes of ASCII letters, digits, '-', '.' and '_', with at least one dot:
// "com.example.app" passes, "app" does not.
bool is_valid_bundle_id(std::string_view id)
{
    if (id.empty() || id.size() > max_bundle_id_bytes || id.find('.') == std::string_view::npos) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_';
    });
}

// Only the id's side is lowered, as the prefix is already lower case, so "COM.Apple.Foo" counts as
// a system app too. The final dot is part of the prefix: "com.applepie.x" does not match.
bool is_system_bundle_id(std::string_view id)
{
    constexpr std::string_view prefix = "com.apple.";
    return id.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), id.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

bool is_listed(const std::vector<LiveApp>& apps, std::string_view id)
{
    return std::any_of(apps.begin(), apps.end(), [&](const LiveApp& app) { return app.bundle_id == id; });
}

// Gives the removal's connection back: it stays open while the removal is
// confirmed.
Result<transport::DeviceStream> remove_app(
    std::uint32_t device_id, std::string_view udid, std::string_view id, const ProxyLimits& limits)
{
    auto stream = QZ_TRY(open_proxy(device_id, udid, limits.removal_read_timeout));
    PlistDict request;
    request.set("Command", "Uninstall");
    request.set("ApplicationIdentifier", std::string(id));
    request.set("ClientOptions", PlistDict {});
    QZ_TRY(transport::lockdown_send(stream, request));
    // The clock starts once the request is sent and is looked at only between replies. A receive
    // that is already waiting is not cut short by it, so the call can outlast the deadline by that
    // wait.
    auto deadline = Clock::now() + limits.overall;
    for (;;) {
        PlistValue reply = QZ_TRY(transport::lockdown_receive(stream));
        const PlistDict* dict = reply.as_dict();
        if (!dict) return fail("Expected dictionary in uninstall response");
        // Looked at before the status, so a reply that has both an error and "Complete" counts as
        // a failure. The description is preferred as the more readable text.
        if (const std::string* error = string_at(*dict, "Error")) {
            const std::string* description = string_at(*dict, "ErrorDescription");
            return fail(fmt::format("Application removal failed: {}", description ? *description : *error));
        }
        // Tested before the deadline, so a completion that arrives late still counts. Replies with
        // any other status are progress and keep the loop going.
        if (has_status(*dict, "Complete")) return stream;
        if (Clock::now() >= deadline)
            return fail(fmt::format(
                "Application removal failed: no completion within {} seconds", limits.overall.count()));
    }
}

} // namespace

Json to_json(const LiveApp& app)
{
    // Keeps absent values in the object as null, so every app has the same set of keys.
    auto optional = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
    return Json {
        { "bundleId", app.bundle_id },
        { "version", app.version },
        { "displayName", app.display_name },
        { "appType", app.app_type },
        { "signerIdentity", optional(app.signer_identity) },
        { "uiFileSharingEnabled", app.ui_file_sharing_enabled },
        { "staticDiskUsage", optional(app.static_disk_usage) },
        { "dynamicDiskUsage", optional(app.dynamic_disk_usage) },
    };
}

// Only the bundle id is required; an entry without one, or with an empty one, gives no app. The
// other fields keep their defaults when their key is missing or has another type.
std::optional<LiveApp> live_app_from(const PlistDict& entry)
{
    const std::string* id = string_at(entry, "CFBundleIdentifier");
    if (!id || id->empty()) return std::nullopt;
    LiveApp app;
    app.bundle_id = *id;
    if (const std::string* version = string_at(entry, "CFBundleShortVersionString")) app.version = *version;
    // The display name's key is chosen by presence alone: a present
    // CFBundleDisplayName of another type gives the bundle id.
    const char* name_key = entry.contains("CFBundleDisplayName") ? "CFBundleDisplayName" : "CFBundleName";
    const std::string* name = string_at(entry, name_key);
    app.display_name = name ? *name : app.bundle_id;
    if (const std::string* type = string_at(entry, "ApplicationType")) {
        app.app_type = *type;
        // Tells a type the device stated from the field's default; uninstall_live_app refuses an
        // app without it.
        app.has_application_type = true;
    }
    if (const std::string* signer = string_at(entry, "SignerIdentity")) app.signer_identity = *signer;
    if (const PlistValue* sharing = entry.find("UIFileSharingEnabled"); sharing && sharing->as_bool())
        app.ui_file_sharing_enabled = *sharing->as_bool();
    app.static_disk_usage = unsigned_at(entry, "StaticDiskUsage");
    app.dynamic_disk_usage = unsigned_at(entry, "DynamicDiskUsage");
    return app;
}

PlistDict browse_request()
{
    PlistArray attributes;
    for (std::string_view name : return_attributes)
        attributes.emplace_back(name);
    PlistDict options;
    options.set("ReturnAttributes", std::move(attributes));
    PlistDict request;
    request.set("Command", "Browse");
    request.set("ClientOptions", std::move(options));
    return request;
}

// Appends one reply's apps and tells whether it was the last. A reply without a "CurrentList" adds
// nothing and is not an error, and the last reply may carry apps as well, so the list is read
// before the status.
Result<bool> add_browse_chunk(const PlistValue& reply, std::vector<LiveApp>& apps, std::size_t max_apps)
{
    const PlistDict* dict = reply.as_dict();
    if (!dict) return fail("Expected dictionary in browse chunk");
    if (const PlistValue* list = dict->find("CurrentList"); list && list->as_array())
        for (const PlistValue& entry : *list->as_array()) {
            const PlistDict* app_dict = entry.as_dict();
            // Entries that are not dictionaries are skipped, so one odd entry does not cost the
            // whole listing.
            if (!app_dict) continue;
            if (auto app = live_app_from(*app_dict)) apps.push_back(std::move(*app));
            // Checked after each entry, so the list never grows more than one past the cap: with a
            // cap of 2, the third app ends the listing with an error.
            if (apps.size() > max_apps)
                return fail(fmt::format("Installation proxy listing holds more than {} apps", max_apps));
        }
    // Error replies are not examined: only Complete ends the listing.
    return has_status(*dict, "Complete");
}

// Gives the full list or an error, never a partial one: apps gathered before a failed read or a
// passed deadline are discarded.
Result<std::vector<LiveApp>> installation_proxy_browse(
    std::uint32_t device_id, std::string_view udid, const ProxyLimits& limits)
{
    auto stream = QZ_TRY(open_proxy(device_id, udid, limits.listing_read_timeout));
    QZ_TRY(transport::lockdown_send(stream, browse_request()));
    auto deadline = Clock::now() + limits.overall;
    std::vector<LiveApp> apps;
    for (;;) {
        bool complete
            = QZ_TRY(add_browse_chunk(QZ_TRY(transport::lockdown_receive(stream)), apps, limits.max_apps));
        if (complete) return apps;
        if (Clock::now() >= deadline)
            return fail(fmt::format(
                "Installation proxy listing did not complete within {} seconds", limits.overall.count()));
    }
}

Result<std::vector<LiveApp>> get_live_apps(std::string_view udid, const ProxyLimits& limits)
{
    std::uint32_t device_id = QZ_TRY(transport::find_device_id(udid));
    return installation_proxy_browse(device_id, udid, limits);
}

// The checks run from the device's own listing to the id's form and then the app's type, and all
// come before the removal request. The device is looked up once, so both listings and the removal
// use the same handle.
Result<void> uninstall_live_app(std::string_view udid, std::string_view bundle_id, const ProxyLimits& limits)
{
    // White space around the id is dropped once, and the trimmed id is used for every comparison
    // and for the request.
    std::string id(core::trim_white_space(bundle_id));
    std::uint32_t device_id = QZ_TRY(transport::find_device_id(udid));
    auto apps = QZ_TRY(installation_proxy_browse(device_id, udid, limits));
    // An exact, case-sensitive match. Because it comes before the form check, a malformed id that
    // is not listed is reported as not installed rather than invalid.
    auto app = std::find_if(apps.begin(), apps.end(), [&](const LiveApp& a) { return a.bundle_id == id; });
    if (app == apps.end()) return fail("Application is not installed on the connected device");
    if (!is_valid_bundle_id(id)) return fail("Invalid application bundle identifier");
    // An app of unknown type may be a system one: only a device that says
    // "User" vouches for it.
    if (!app->has_application_type || app->app_type != "User" || is_system_bundle_id(id))
        return fail("Only user-installed applications can be removed");

    // Holding the result keeps the removal's connection open until the function returns, while the
    // second listing runs over a connection of its own. If that listing fails, its error is
    // returned although the device has already reported the removal complete.
    auto removal = QZ_TRY(remove_app(device_id, udid, id, limits));
    if (is_listed(QZ_TRY(installation_proxy_browse(device_id, udid, limits)), id))
        return fail("The device reported completion, but the application is still installed");
    return {};
}

} // namespace quarnel::device::services::installation_proxy
