// The application's caches as the settings view shows them: six categories
// (the kept listing orders and comparison fingerprints after the first five),
// their sizes, clearing them and revealing the cache folder. What cannot be
// read or removed is said, with why, never counted as cleared.
#pragma once

#include "backup/crypto/unlocked_sessions.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/opener.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::housekeeping {

struct CacheCategory {
    std::string id;
    std::string name;
    std::string path; // the category's path as named, not resolved (lossy UTF-8)
    std::uint64_t size_bytes = 0;
    std::uint64_t file_count = 0;
    // "Could not read {path}: {why}" for each part that could not be counted.
    std::vector<std::string> unreadable;
};

struct StorageBreakdown {
    std::vector<CacheCategory> categories;
    std::uint64_t total_cache_bytes = 0;
    std::uint64_t total_cache_files = 0;
};

struct ClearCacheResult {
    // False when something that was to go remains (not_removed).
    bool success = true;
    std::uint64_t bytes_cleared = 0;
    std::uint64_t files_cleared = 0;
    // "Cleared {files} files ({bytes} bytes)."; when something remains,
    // "Cleared {files} files ({bytes} bytes). Could not remove everything: {not_removed, joined by "; "}"
    std::string message;
    // "{path}: {why}" for each category folder that kept files.
    std::vector<std::string> not_removed;
};

struct PathUsage {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    // The first folder below that could not be listed, and why ("{path}: {why}").
    std::optional<std::string> unreadable;
};

// Lengths of the regular files under `path`; symbolic links below it are never
// followed or counted (the path itself is followed). What cannot be listed
// counts as empty and is named in `unreadable`; a path that is not there is empty.
PathUsage path_usage(const std::filesystem::path& path);

// "Library/Caches/Quarnel/crashreports" (the XDG cache folder on Linux), or
// "Quarnel_crashreports" in the temporary folder without a home. Not created.
std::filesystem::path crash_reports_root();

// Thumbnails, wallpapers, crash reports, the scratch root, the logs, the kept
// listing orders and comparison fingerprints, in that order; categories
// whose folder cannot be named are left out. `log_dir` is
// the application log folder as the shell resolved it.
std::vector<std::pair<CacheCategory, std::filesystem::path>> cache_categories(
    const std::optional<std::filesystem::path>& log_dir);

// Measures every category. Never fails. Blocks on the file system.
StorageBreakdown build_storage_breakdown(const std::optional<std::filesystem::path>& log_dir);

// Empties every category but the logs, after checking each against the
// refusals (system folders, backups, the export folder, the home folder,
// folders outside the caches and the temporary folders, folders without the
// application's marker), then through the deletion guard (a folder that is a
// link or is reached through one, or that lies outside this user's cache,
// state and runtime folders; see backup::deletion::CacheFolder); the first refusal
// ends the command with its text. Emptying never follows a link. Closes the
// unlocked backups of `sessions` before it empties the scratch root, and
// sweeps the scratch root at the end.
Result<ClearCacheResult> clear_app_cache(
    const std::optional<std::filesystem::path>& log_dir, backup::crypto::UnlockedSessionRegistry& sessions);

// Creates "Library/Caches/Quarnel" (or "/tmp/Quarnel") and opens it in the
// file manager; fails with "Failed to open cache directory in the file manager: …".
Result<void> reveal_cache_folder(platform::Opener& opener);

Json to_json(const CacheCategory& category);
Json to_json(const StorageBreakdown& breakdown);
Json to_json(const ClearCacheResult& result);

} // namespace quarnel::housekeeping
