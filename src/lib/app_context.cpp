/*
 * Looks up embedded assets by path and assembles the application context, which points at the
 * caller's table and at static scope patterns without copying either.
 */
#include "lib/app_context.h"

#include <array>

namespace quarnel {

// Scans in order for an exact match; with duplicate paths the first wins.
const AssetEntry* AssetTable::find(std::string_view path) const {
    for (const auto& entry : entries)
        if (entry.path == path) return &entry;
    return nullptr;
}

const AssetTable& empty_asset_table() {
    static constexpr AssetTable table {};
    return table;
}

namespace {
constexpr std::array<std::string_view, 5> asset_scope_patterns = {
    "$APPDATA/**",
    "$APPCACHE/**",
    "$APPLOCALDATA/**",
    "$HOME/Library/Application Support/MobileSync/Backup/**",
    "$HOME/Library/Application Support/Quarnel/**",
};
} // namespace

AppContext build_app_context(const AssetTable& assets) {
    AppContext context;
    context.config.asset_scope = asset_scope_patterns;
    context.assets = &assets;
    return context;
}

} // namespace quarnel
