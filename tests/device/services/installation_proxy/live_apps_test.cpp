// The installation proxy against the simulated device: the listing over
// several replies, and each refusal and failure of a removal.
#include "device/services/installation_proxy/live_apps.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::services::installation_proxy;
namespace qt = quarnel::testing;
using json = nlohmann::json;

namespace {

// The simulated device and the calls under test both use this identifier; the last test also uses
// an empty one and an unknown one.
constexpr const char* udid = "00008110-000A1B2C3D4E8020";

// Describes one device whose only listed service is the installation proxy. The extra settings are
// merged last and replace equal top-level keys, so they can add chunk_size or final_status and
// could also override "kind" or "apps".
json proxy_device(json apps, json extra = json::object())
{
    json proxy = { { "kind", "installation_proxy" }, { "apps", std::move(apps) } };
    proxy.update(extra);
    return { { "devices",
        json::array({ { { "udid", udid },
            { "services", { { "com.apple.mobile.installation_proxy", std::move(proxy) } } } } }) } };
}

// Builds an app record that has the type "User", so a removal is refused only for what a test
// changes, either the identifier or a field in extra. A key in extra replaces the default, as
// "ApplicationType" does for the system app.
json user_app(const std::string& id, json extra = json::object())
{
    json app = { { "CFBundleIdentifier", id }, { "CFBundleDisplayName", id + " app" },
        { "CFBundleShortVersionString", "1.2" }, { "ApplicationType", "User" } };
    app.update(extra);
    return app;
}

// Sends each app through the production to_json and parses the text again, so the tests compare
// what a caller would receive. Object keys compare without regard to order, but the apps
// themselves must be in the listed order.
json listed(const std::vector<LiveApp>& apps)
{
    json list = json::array();
    for (const auto& app : apps)
        list.push_back(json::parse(to_json(app).dump()));
    return list;
}

// Brings the read timeouts down to one second, so that a test in which the device sends nothing
// more does not sit through the normal limits.
ProxyLimits quick_limits()
{
    ProxyLimits limits;
    limits.listing_read_timeout = std::chrono::seconds(1);
    limits.removal_read_timeout = std::chrono::seconds(1);
    return limits;
}

} // namespace

// Five records with two to a chunk need three replies, of 2, 2 and 1. The records without a usable
// identifier fall into the first and the second chunk, so leaving them out must not disturb the
// rest.
TEST(LiveApps, ListsEveryChunkInDeviceOrder)
{
    qt::SimulatedUsbmuxd usbmuxd(proxy_device(
        json::array({
            { { "CFBundleIdentifier", "com.example.full" }, { "CFBundleShortVersionString", "3.1" },
                { "CFBundleDisplayName", "Full" }, { "CFBundleName", "FullName" },
                { "ApplicationType", "User" }, { "SignerIdentity", "Apple iPhone OS Application Signing" },
                { "UIFileSharingEnabled", true }, { "StaticDiskUsage", 1234 }, { "DynamicDiskUsage", 56 } },
            { { "CFBundleName", "No id" } },
            { { "CFBundleIdentifier", "" } },
            { { "CFBundleIdentifier", "com.example.bare" }, { "CFBundleShortVersionString", "" },
                { "CFBundleName", "Bare" }, { "StaticDiskUsage", -5 } },
            { { "CFBundleIdentifier", "com.example.numeric" }, { "CFBundleDisplayName", 7 },
                { "CFBundleName", "Ignored" }, { "ApplicationType", "System" } },
        }),
        { { "chunk_size", 2 } }));

    auto apps = get_live_apps(udid);
    ASSERT_TRUE(apps) << apps.error().text();
    // An absent version becomes "1.0" but an empty one stays empty. CFBundleName stands in for an
    // absent display name, yet a display name of the wrong type, here 7, leads to the bundle
    // identifier and not to "Ignored". A disk usage of -5 is reported as null, like an absent one,
    // and a missing type is listed as "User".
    json expected = json::array({
        { { "bundleId", "com.example.full" }, { "version", "3.1" }, { "displayName", "Full" },
            { "appType", "User" }, { "signerIdentity", "Apple iPhone OS Application Signing" },
            { "uiFileSharingEnabled", true }, { "staticDiskUsage", 1234 }, { "dynamicDiskUsage", 56 } },
        { { "bundleId", "com.example.bare" }, { "version", "" }, { "displayName", "Bare" },
            { "appType", "User" }, { "signerIdentity", nullptr }, { "uiFileSharingEnabled", false },
            { "staticDiskUsage", nullptr }, { "dynamicDiskUsage", nullptr } },
        { { "bundleId", "com.example.numeric" }, { "version", "1.0" },
            { "displayName", "com.example.numeric" }, { "appType", "System" }, { "signerIdentity", nullptr },
            { "uiFileSharingEnabled", false }, { "staticDiskUsage", nullptr },
            { "dynamicDiskUsage", nullptr } },
    });
    EXPECT_EQ(listed(*apps), expected);

    // One Browse request, as the device expects it.
    auto requests = qt::log_entries(usbmuxd.sim(), { { "service", "com.apple.mobile.installation_proxy" } });
    // The log also holds entries for this service that carry no request, so those are passed over
    // before counting.
    std::vector<json> browse;
    for (const auto& entry : requests)
        if (entry.contains("request")) browse.push_back(entry["request"]);
    // Several replies must come from a single request; asking again for each chunk would show up
    // here.
    ASSERT_EQ(browse.size(), 1u);
    // Compared as text: object keys are sorted in the dump, but the attribute array keeps its
    // order, so reordering the requested attributes fails the test.
    EXPECT_EQ(browse[0].dump(),
        json({ { "Command", "Browse" },
                 { "ClientOptions",
                     { { "ReturnAttributes",
                         { "CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleDisplayName",
                             "CFBundleName", "ApplicationType", "SignerIdentity", "UIFileSharingEnabled",
                             "StaticDiskUsage", "DynamicDiskUsage" } } } } })
            .dump());
}

// The device ends with "complete" in lower case. The reader does not take that as the end, goes on
// to read another reply and fails. The app already received is not handed out as a partial list.
TEST(LiveApps, OnlyAnExactCompleteEndsTheListing)
{
    qt::SimulatedUsbmuxd usbmuxd(
        proxy_device(json::array({ user_app("com.example.a") }), { { "final_status", "complete" } }));
    auto apps = get_live_apps(udid, quick_limits());
    ASSERT_FALSE(apps);
    // Only the start of the message is fixed here; what follows depends on how the read ended.
    EXPECT_TRUE(apps.error().text().starts_with("Lockdown len read error: ")) << apps.error().text();
}

// Also pins the order of the checks. "bad id" is malformed but gets the not-installed answer, so
// the lookup comes before the check of the identifier's form.
TEST(LiveApps, RefusesAndReportsRemovalFailures)
{
    // An app must be installed to get past the lookup, so the identifiers meant to fail a later
    // check are all listed here, malformed ones included.
    json apps = json::array({
        user_app("com.example.keep"),
        user_app("noperiod"),
        user_app("com.example.bad+id"),
        user_app("com.apple.mobilesafari"),
        user_app("COM.APPLE.Maps"),
        { { "CFBundleIdentifier", "com.example.untyped" } },
        user_app("com.example.system", { { "ApplicationType", "System" } }),
    });
    struct Case {
        const char* name;
        const char* bundle_id;
        json proxy;
        const char* error;
    };
    // The Apple identifiers are refused by their prefix in either letter case, although their
    // records say "User". A missing type is refused too, even though the listing shows such an app
    // as "User". When the device sends both Error and ErrorDescription, the description is the one
    // reported. With "keep" the device claims success, and the app still being listed turns that
    // into an error.
    const Case cases[] = {
        { "NotInstalled", "com.example.gone", {}, "Application is not installed on the connected device" },
        { "MalformedButNotInstalled", "bad id", {}, "Application is not installed on the connected device" },
        { "NoPeriod", "noperiod", {}, "Invalid application bundle identifier" },
        { "BadCharacter", "com.example.bad+id", {}, "Invalid application bundle identifier" },
        { "SystemPrefix", "com.apple.mobilesafari", {}, "Only user-installed applications can be removed" },
        { "SystemPrefixInCapitals", "COM.APPLE.Maps", {}, "Only user-installed applications can be removed" },
        { "UnknownType", "com.example.untyped", {}, "Only user-installed applications can be removed" },
        { "SystemType", "com.example.system", {}, "Only user-installed applications can be removed" },
        { "DeviceErrorWithDescription", "com.example.keep",
            { { "uninstall",
                { { "Error", "APIInternalError" }, { "ErrorDescription", "Could not remove" } } } },
            "Application removal failed: Could not remove" },
        { "DeviceErrorAlone", "com.example.keep", { { "uninstall", { { "Error", "APIInternalError" } } } },
            "Application removal failed: APIInternalError" },
        { "StillListed", "com.example.keep", { { "uninstall", "keep" } },
            "The device reported completion, but the application is still installed" },
    };
    // One device can serve all cases because none of them removes an app, so the list stays the
    // same throughout.
    qt::SimulatedUsbmuxd usbmuxd(proxy_device(apps));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts again from "remove", which clears the error or "keep" that an earlier
        // case had set.
        json proxy = { { "uninstall", "remove" } };
        // The empty braces in the table make a null json, and update() throws when it is given
        // one.
        if (!c.proxy.is_null()) proxy.update(c.proxy);
        usbmuxd.sim().control({ { "op", "set" }, { "udid", udid },
            { "services", { { "com.apple.mobile.installation_proxy", proxy } } } });
        auto removed = uninstall_live_app(udid, c.bundle_id, quick_limits());
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().text(), c.error);
    }
}

// The identifier arrives with a space before it and a newline after it. The request must carry it
// without either, and the other app must survive.
TEST(LiveApps, RemovesATrimmedIdAndConfirms)
{
    qt::SimulatedUsbmuxd usbmuxd(
        proxy_device(json::array({ user_app("com.example.keep"), user_app("com.example.maps") })));
    auto removed = uninstall_live_app(udid, " com.example.maps\n", quick_limits());
    ASSERT_TRUE(removed) << removed.error().text();

    std::vector<json> uninstall;
    // The command is checked as well, since the same service also receives the Browse requests
    // that look the app up.
    for (const auto& entry :
        qt::log_entries(usbmuxd.sim(), { { "service", "com.apple.mobile.installation_proxy" } }))
        if (entry.contains("request") && entry["request"]["Command"] == "Uninstall")
            uninstall.push_back(entry);
    ASSERT_EQ(uninstall.size(), 1u);
    // ClientOptions must be present as an empty object, not left out.
    EXPECT_EQ(uninstall[0]["request"].dump(),
        json({ { "Command", "Uninstall" }, { "ApplicationIdentifier", "com.example.maps" },
                 { "ClientOptions", json::object() } })
            .dump());
    // A fresh listing asks the device itself, so the test does not rest on the success that the
    // removal reported.
    auto apps = get_live_apps(udid);
    ASSERT_TRUE(apps) << apps.error().text();
    EXPECT_EQ(listed(*apps).size(), 1u);
    EXPECT_EQ(apps->front().bundle_id, "com.example.keep");
}

// Uses one simulated usbmuxd for both states: first it has no device, then one is attached while
// it runs.
TEST(LiveApps, NamesAMissingDevice)
{
    qt::SimulatedUsbmuxd usbmuxd(json { { "devices", json::array() } });
    EXPECT_EQ(get_live_apps("").error().text(), "No iOS devices connected via usbmuxd");
    // The empty identifier is put into the next message as it is, which is why two spaces stand
    // between "device" and "not".
    usbmuxd.sim().attach({ { "udid", udid } });
    // An empty UDID finds the first device, but names no pair record.
    EXPECT_EQ(get_live_apps("").error().text(), "Pair record for device  not found in usbmuxd");
    // The unknown device is reported before the app is looked at; an identifier that is not in the
    // list does not fall back to the first device as an empty one does.
    EXPECT_EQ(uninstall_live_app("NOPE-1", "com.example.a").error().text(),
        "Device with UDID NOPE-1 not found in usbmuxd device list");
}
