// The application's configuration, compiled in: identity, the one window, the
// content security policy, the file scope of the "asset:" scheme, what the
// page may ask of the shell, the updater's settings, the package information
// and the embedded asset table. Nothing of it is read from disk or changed
// while the program runs.
//
// `build_app_context` makes the one immutable `AppContext` that start-up hands
// to the desktop shell. It reads no input and has no failure path.
#pragma once

#include "app/asset_table.h"
#include "commands/command_table.h"
#include "core/result.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::app {

inline constexpr std::string_view product_name = "Quarnel";
inline constexpr std::string_view app_version = "0.1.2";
inline constexpr std::string_view app_identifier = "com.quarnel.app";
inline constexpr std::string_view package_name = "quarnel";

// Where the page comes from. Only development builds (QUARNEL_DEV_SERVER) load
// it from the development server; every other build serves the embedded table.
enum class FrontEndSource : std::uint8_t { EmbeddedAssets, DevelopmentServer };

inline constexpr std::string_view development_server_url = "http://localhost:1420/";
// The development server's origins: in its builds' connect-src and page origins.
inline constexpr std::array<std::string_view, 2> development_server_origins
    = { "http://localhost:1420", "http://127.0.0.1:1420" };
// The scheme and origin under which the shell serves the embedded table.
inline constexpr std::string_view app_scheme = "quarnel";
inline constexpr std::string_view app_origin = "quarnel://localhost";
// The scheme under which the shell serves files of the asset scope:
// "asset://localhost/" + the percent-encoded absolute path.
inline constexpr std::string_view asset_scheme = "asset";

struct WindowSettings {
    std::string label = "main";
    std::string title;
    std::string content = "index.html";
    int inner_width = 1240;
    int inner_height = 820;
    int min_inner_width = 980;
    int min_inner_height = 640;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool decorations = true;
    bool visible = true;
    bool focused = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool persistent_web_storage = true;
};

// Patterns: a root variable ("$APPDATA", "$APPCACHE", "$APPLOCALDATA", "$HOME")
// with a relative path, and "/**" for the whole tree below it.
struct AssetScope {
    bool enabled = true;
    std::vector<std::string> patterns;
};

struct SecurityPolicy {
    std::string content_security_policy;
    AssetScope asset_scope;
};

// The updater's entry of the plugin settings; every flag keeps its default.
struct UpdaterSettings {
    std::vector<std::string> endpoints; // templates with "{{current_version}}"
    std::string pubkey; // base64 of the minisign public key file
    bool dangerous_insecure_transport = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    bool allow_downgrades = false;
    bool require_signed_version = false;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    SecurityPolicy security;
    FrontEndSource front_end = FrontEndSource::EmbeddedAssets;
    std::vector<std::string> bundle_icons;
    nlohmann::ordered_json plugin_settings; // {"updater": UpdaterSettings as JSON}
    UpdaterSettings updater;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string description;
    std::string package_name;
};

// A named set of the shell's own commands ("opener:default"); the command
// table gives each shell command the set it belongs to.
struct PermissionSet {
    std::string_view name;
    commands::Permission permission;
};

struct PermissionGrant {
    std::string window_label = "main";
    bool local_content_only = true; // no remote page has any access
    std::vector<std::string> permission_sets;
    std::vector<std::string> opener_url_scope; // "mailto:*", "https://*", …
};

enum class BridgeMode : std::uint8_t { Direct }; // no isolation frame between page and shell

inline constexpr int window_icon_side = 32;
using WindowIcon = std::array<std::uint8_t, window_icon_side * window_icon_side * 4>; // RGBA, row by row

struct AppContext {
    AppConfig config;
    AssetTable assets;
    WindowIcon window_icon {};
    PackageInfo package_info;
    PermissionGrant grant;
    BridgeMode bridge_mode = BridgeMode::Direct;
};

// The one context of the running program. Any thread; no effects.
AppContext build_app_context(const AssetTable& assets);

// The policy text as configured (six directives joined by "; ", ending in ";").
// Release builds leave the development server's origins out of connect-src.
std::string content_security_policy(FrontEndSource front_end);

// The permission sets a grant may name, each with the permission that the
// command table's shell rows name; the grant names the sets the page receives.
// Shell commands in no set (open a path, exit, log) are refused to every page.
std::span<const PermissionSet> shell_permission_sets();

// The window settings of a label; null when there is none.
const WindowSettings* find_window(const AppConfig& config, std::string_view label);

// An update endpoint with "{{current_version}}" replaced by the version.
std::string update_endpoint_url(std::string_view endpoint_template, std::string_view version);
// Only https endpoints are accepted: "The configured updater endpoint must use a
// secure protocol like `https`." for any other.
Result<void> check_update_endpoint(std::string_view endpoint, const UpdaterSettings& settings);

} // namespace quarnel::app
