// The application context: the compiled-in configuration and the embedded
// assets, built once at start-up on the context thread and handed to the
// shell, which creates its window and serves its page from it. Immutable once
// built; any thread may read it.
//
// This holds what start-up and the housekeeping need; the desktop shell adds
// what it alone reads (the updater's settings, the icons, the permission
// grant) to these records.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quarnel {

// One embedded file: its request path ("/index.html", "/assets/…",
// "/devices/…") and its content as one Brotli stream.
struct AssetEntry {
    std::string_view path;
    std::span<const std::uint8_t> brotli;
};

// The content-security-policy sources of one page's inline scripts.
struct PageScriptHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

// The embedded web files and device pictures. The tables it views are static
// data of the program; the headless driver has an empty table.
struct AssetTable {
    std::span<const AssetEntry> entries;
    std::span<const std::string_view> global_script_hashes;
    std::span<const PageScriptHashes> page_script_hashes;

    // The entry of a request path, or null.
    const AssetEntry* find(std::string_view path) const;
};

// A table with no entries.
const AssetTable& empty_asset_table();

struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct WindowSettings {
    std::string_view label = "main";
    std::string_view title = "Quarnel";
    std::string_view content = "index.html";
    WindowSize inner_size { 1240, 820 };
    WindowSize min_inner_size { 980, 640 };
    bool resizable = true;
};

struct AppConfig {
    std::string_view product_name = "Quarnel";
    std::string_view version = QUARNEL_VERSION;
    std::string_view identifier = "com.quarnel.app";
    WindowSettings window {};
    std::string_view content_security_policy
        = "default-src 'self'; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; "
          "font-src 'self'; media-src 'self' asset: data: blob:; "
          "connect-src 'self' ipc: http://localhost:1420 http://127.0.0.1:1420;";
    // Files the "asset:" scheme may serve; "$HOME" and "$APP…" resolve in the shell.
    std::span<const std::string_view> asset_scope {};
};

struct PackageInfo {
    std::string_view name = "Quarnel";
    std::string_view version = QUARNEL_VERSION;
    std::string_view description
        = "Local-first backup, inspection and export of an iPhone or iPad on the desktop";
    // The name of the second log file ("quarnel.log").
    std::string_view package_name = "quarnel";
};

struct AppContext {
    AppConfig config {};
    const AssetTable* assets = nullptr; // never null once built
    PackageInfo package {};
};

// Builds the context around `assets`, which must outlive it. No failure of its
// own; start-up runs it on the context thread.
AppContext build_app_context(const AssetTable& assets);

} // namespace quarnel
