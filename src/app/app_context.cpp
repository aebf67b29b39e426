/*
 * Assembles the compiled-in configuration of the program and draws its window icon in code. The
 * build's macros choose the front end, the update endpoint and the key; the front end in turn
 * decides the content security policy. `build_app_context` fills the configuration first, because
 * the window title, the plugin settings and the package information are copied from fields set
 * before them. The other functions are lookups and checks that work on their arguments or on
 * constant tables.
 */
#include "app/app_context.h"

#include "core/ascii_text.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace quarnel::app {

namespace {

// The update server and the update-signing key are settings of the release
// (the build's QUARNEL_UPDATE_ENDPOINT and QUARNEL_UPDATE_PUBKEY). A build
// without a key checks nothing: an update it cannot verify is never offered.
#ifndef QUARNEL_UPDATE_ENDPOINT
#define QUARNEL_UPDATE_ENDPOINT "https://updates.quarnel.app/updates/latest.json?v={{current_version}}"
#endif
#ifndef QUARNEL_UPDATE_PUBKEY
#define QUARNEL_UPDATE_PUBKEY ""
#endif
constexpr std::string_view update_endpoint = QUARNEL_UPDATE_ENDPOINT;
constexpr std::string_view update_pubkey = QUARNEL_UPDATE_PUBKEY;

// An entry added here is also granted to the page's window, since `build_app_context` passes on
// the whole table.
constexpr PermissionSet permission_sets[] = {
    { "core:default", commands::Permission::CoreDefault },
    { "opener:default", commands::Permission::OpenerDefault },
    { "updater:default", commands::Permission::UpdaterDefault },
    { "process:allow-restart", commands::Permission::ProcessAllowRestart },
};

// The window icon, drawn rather than shipped: a rounded square in the product's
// blue with a white ring and tail. Each pixel is sampled 4 × 4 times so the
// edges come out smooth at 32 pixels.
WindowIcon draw_window_icon()
{
    WindowIcon icon {};
    constexpr int side = window_icon_side;
    constexpr int samples = 4;
    // Tells for one point, in pixel units, whether it lies in the square and whether it lies on
    // the white mark, each as 1 or 0.
    auto coverage = [](double x, double y) -> std::pair<double, double> {
        // Rounded square of radius 7 inside [1, 31].
        auto inside_square = [](double px, double py) {
            const double lo = 1, hi = 31, r = 7;
            // The nearest point of the inner square [8, 24]; whatever lies within 7 of it is
            // inside, which rounds the corners. The point (1, 16) is 7 from (8, 16) and belongs to
            // the shape, while the corner (1, 1) is about 9.9 from (8, 8) and doesn't.
            double cx = std::clamp(px, lo + r, hi - r), cy = std::clamp(py, lo + r, hi - r);
            return std::hypot(px - cx, py - cy) <= r;
        };
        double dx = x - 15.5, dy = y - 15.0;
        double d = std::hypot(dx, dy);
        bool ring = d >= 6.0 && d <= 9.5;
        // A diagonal band that starts at (17, 19) and runs down to the right, up to 2 units off
        // the diagonal on either side.
        bool tail = x >= 17 && x <= 24.5 && y >= 19 && y <= 26 && std::fabs((x - 17) - (y - 19)) <= 2.0;
        return { inside_square(x, y) ? 1.0 : 0.0, (ring || tail) ? 1.0 : 0.0 };
    };
    for (int row = 0; row < side; ++row) {
        for (int col = 0; col < side; ++col) {
            double square = 0, mark = 0;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    // Samples lie at the centres of a 4 × 4 grid, at 0.125, 0.375, 0.625 and 0.875
                    // of the pixel.
                    auto [s, m] = coverage(col + (sx + 0.5) / samples, row + (sy + 0.5) / samples);
                    square += s;
                    // Counts the mark only where the square is too, so mark never exceeds square
                    // and the mix below stays within 0 and 1.
                    mark += s * m;
                }
            square /= samples * samples;
            mark /= samples * samples;
            // Blue (37, 99, 235) towards violet (124, 58, 237) from top left to bottom right.
            double t = (row + col) / (2.0 * (side - 1));
            double base[3] = { 37 + t * (124 - 37), 99 + t * (58 - 99), 235 + t * (237 - 235) };
            // The white share of the covered part, not of the whole pixel, so edge colours aren't
            // darkened and only alpha carries the coverage. A pixel half covered by the square and
            // free of the mark keeps its full blue with alpha 128. The test avoids 0 / 0 in the
            // empty corners.
            double mix = square > 0 ? mark / square : 0;
            auto* pixel = &icon[static_cast<std::size_t>((row * side + col) * 4)];
            for (int c = 0; c < 3; ++c)
                pixel[c] = static_cast<std::uint8_t>(std::lround(base[c] * (1 - mix) + 255 * mix));
            pixel[3] = static_cast<std::uint8_t>(std::lround(square * 255));
        }
    }
    return icon;
}

} // namespace

std::string content_security_policy(FrontEndSource front_end)
{
    std::string connect = "'self' ipc:";
    if (front_end == FrontEndSource::DevelopmentServer)
        for (auto origin : development_server_origins)
            connect += fmt::format(" {}", origin);
    // There is no script-src, so scripts fall under default-src 'self', which refuses inline ones;
    // only styles may be inline.
    return fmt::format(
        "default-src 'self'; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; "
        "font-src 'self'; media-src 'self' asset: data: blob:; connect-src {};",
        connect);
}

std::span<const PermissionSet> shell_permission_sets()
{
    return permission_sets;
}

// The pointer refers into `config.windows` and is valid only while that vector lives and isn't
// changed.
const WindowSettings* find_window(const AppConfig& config, std::string_view label)
{
    for (const auto& window : config.windows)
        if (window.label == label) return &window;
    return nullptr;
}

std::string update_endpoint_url(std::string_view endpoint_template, std::string_view version)
{
    constexpr std::string_view placeholder = "{{current_version}}";
    std::string out(endpoint_template);
    // The search goes on behind the inserted version, so text from the version is never expanded
    // again and the loop ends. With "0.1.2", "?v={{current_version}}" becomes "?v=0.1.2"; a
    // template without the placeholder comes back unchanged.
    for (auto at = out.find(placeholder); at != std::string::npos;
         at = out.find(placeholder, at + version.size()))
        out.replace(at, placeholder.size(), version);
    return out;
}

Result<void> check_update_endpoint(std::string_view endpoint, const UpdaterSettings& settings)
{
    if (settings.dangerous_insecure_transport) return {};
    std::string scheme = core::ascii_lower(endpoint.substr(0, std::min<std::size_t>(endpoint.size(), 8)));
    if (scheme != "https://")
        return fail("The configured updater endpoint must use a secure protocol like `https`.");
    return {};
}

AppContext build_app_context(const AssetTable& assets)
{
#ifdef QUARNEL_DEV_SERVER
    // One constant feeds both the policy and `config.front_end`, so the two can't disagree about
    // where the page comes from.
    constexpr FrontEndSource front_end = FrontEndSource::DevelopmentServer;
#else
    constexpr FrontEndSource front_end = FrontEndSource::EmbeddedAssets;
#endif
    AppContext context;
    auto& config = context.config;
    config.product_name = std::string(product_name);
    config.version = std::string(app_version);
    config.identifier = std::string(app_identifier);
    WindowSettings window;
    window.title = config.product_name;
    config.windows.push_back(std::move(window));
    config.security.content_security_policy = content_security_policy(front_end);
    config.security.asset_scope.patterns = {
        "$APPDATA/**",
        "$APPCACHE/**",
        "$APPLOCALDATA/**",
        "$HOME/Library/Application Support/MobileSync/Backup/**",
        "$HOME/Library/Application Support/Quarnel/**",
    };
    config.front_end = front_end;
    config.bundle_icons = { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
        "icons/icon.ico" };
    config.updater.endpoints = { std::string(update_endpoint) };
    config.updater.pubkey = std::string(update_pubkey);
    // Repeats the updater's endpoints and key as JSON, so it must come after both are set; a later
    // change to `config.updater` wouldn't reach it. The flags are left out.
    config.plugin_settings = { { "updater",
        { { "endpoints", config.updater.endpoints }, { "pubkey", config.updater.pubkey } } } };

    context.assets = assets;
    context.window_icon = draw_window_icon();
    context.package_info = {
        .name = config.product_name,
        .version = config.version,
        .description = "Local-first backup, inspection and export of an iPhone or iPad on the desktop",
        .package_name = std::string(package_name),
    };
    // The page's window gets every set.
    for (const auto& set : permission_sets)
        context.grant.permission_sets.emplace_back(set.name);
    context.grant.opener_url_scope = { "mailto:*", "tel:*", "http://*", "https://*" };
    return context;
}

} // namespace quarnel::app
