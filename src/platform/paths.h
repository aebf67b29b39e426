// Where things live on Linux: the one module that reads the folder variables.
//
//   home                           HOME when set and not empty, else the user database
//   "Library/Application Support"  $XDG_DATA_HOME, default ~/.local/share
//   "Library/Caches"               $XDG_CACHE_HOME, default ~/.cache
//   "Library/Logs"                 $XDG_STATE_HOME, default ~/.local/state
//   "Downloads"                    the XDG download folder, default ~/Downloads
//   system temporary folder        TMPDIR, else /tmp
//
// Names below these roots are kept as the application has always used them, so
// "Library/Application Support/Quarnel/backup_locations.json" becomes
// ~/.local/share/Quarnel/backup_locations.json. Every function reads the
// environment afresh (tests change it); any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::platform {

inline constexpr std::string_view app_identifier = "com.quarnel.app";
inline constexpr std::string_view product_name = "Quarnel";

std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> application_support_dir(); // "Library/Application Support"
std::optional<std::filesystem::path> caches_dir(); // "Library/Caches"
std::optional<std::filesystem::path> logs_dir(); // "Library/Logs"
std::optional<std::filesystem::path> downloads_dir(); // "Downloads"
std::filesystem::path temp_dir(); // TMPDIR or /tmp
std::optional<std::filesystem::path> runtime_dir(); // XDG_RUNTIME_DIR when absolute

// "Library/Application Support/Quarnel"
std::optional<std::filesystem::path> app_support_dir();
// "quarnel/kept" in the cache folder: the orders of backup file listings and
// the fingerprints of comparisons that later calls reuse.
std::optional<std::filesystem::path> kept_caches_dir();
// "Library/Logs/com.quarnel.app": the application log folder.
std::optional<std::filesystem::path> app_log_dir();
// "Library/Application Support/MobileSync/Backup"
std::optional<std::filesystem::path> system_backup_dir();

// The running executable, from /proc/self/exe.
std::optional<std::filesystem::path> executable_path();
// The program's source folder during development (QUARNEL_SOURCE_DIR), when UTF-8.
std::optional<std::string> development_source_dir();

// Reads one environment variable; empty values count as unset. Only for
// variables that no other module owns.
std::optional<std::string> env_value(const char* name);

} // namespace quarnel::platform
