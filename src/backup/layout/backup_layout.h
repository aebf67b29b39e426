// The names of the files at the top of a device backup folder, written once:
// every module that looks for one of them, reads it or judges it names it
// from here. (The texts a user reads may still name a file in words.)
#pragma once

#include <array>
#include <string_view>

namespace quarnel::backup::layout {

// The index of the backup's files (SQLite).
inline constexpr std::string_view index_file = "Manifest.db";
// The files SQLite keeps beside the index while it is written.
inline constexpr std::string_view index_wal_file = "Manifest.db-wal";
inline constexpr std::array<std::string_view, 3> index_companion_files
    = { index_wal_file, "Manifest.db-shm", "Manifest.db-journal" };
// The backup's own facts: encryption, keybag, the apps.
inline constexpr std::string_view manifest_file = "Manifest.plist";
// The device's facts as the backup recorded them.
inline constexpr std::string_view info_file = "Info.plist";
// Whether the backup finished.
inline constexpr std::string_view status_file = "Status.plist";

} // namespace quarnel::backup::layout
