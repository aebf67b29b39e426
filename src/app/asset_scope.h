// The file scope of the "asset:" scheme: which local files the page may load
// (a video out of a backup's file store, a wallpaper in the support folder).
//
// A file is inside a pattern "ROOT/**" when its canonical path (links
// resolved, absolute) has the canonical root's components as a prefix: whole
// components, so ".." and symbolic links cannot lead out of a root, and a
// sibling whose name merely begins like the root ("Backup2") is not inside.
// Blocking file-system calls: never on the main thread.
#pragma once

#include "app/app_context.h"
#include "core/handles.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::app {

struct ScopeRoot {
    std::filesystem::path path; // as expanded, not yet canonical
    bool whole_tree = false; // "ROOT/**"; otherwise the one file ROOT
};

// The roots of the patterns: "$APPDATA" and "$APPLOCALDATA" are the
// application's data folder (application_support_dir()/com.quarnel.app),
// "$APPCACHE" its cache folder (caches_dir()/com.quarnel.app), and
// "$HOME/Library/Application Support", "…/Caches", "…/Logs" and "$HOME" the
// mapped folders. A pattern whose root cannot be resolved is left out.
std::vector<ScopeRoot> expand_asset_scope(const AssetScope& scope);

// The application's own data and cache folders, for the web view's storage too.
std::optional<std::filesystem::path> app_data_dir();
std::optional<std::filesystem::path> app_cache_dir();

// True when `path` equals `root` or lies below it, comparing whole components.
// Both must already be canonical.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

struct ScopedFile {
    core::UniqueFd fd;
    std::filesystem::path canonical_path;
    std::uint64_t size = 0;
};

// Opens a regular file of the scope for reading. Failures: "asset path {} is not
// absolute", "asset file {} not found", "asset path {} is outside the asset
// scope", "asset path {} is not a regular file".
Result<ScopedFile> open_scoped_file(const AssetScope& scope, const std::filesystem::path& requested);

// The local path an "asset:" URL names: its path without the leading "/",
// percent-decoded ("/%2Fhome%2Fa%20b.mov" → "/home/a b.mov"; "/home/x" works too).
std::optional<std::filesystem::path> asset_url_to_path(std::string_view url_path);

} // namespace quarnel::app
