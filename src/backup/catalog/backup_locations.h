// The registered backup folders: "backup_locations.json" in the application
// support folder (~/.local/share/Quarnel), one JSON object
//
//   {
//     "locations": [
//       "/media/me/Disk/Backups",
//       "/home/me/iPhone"
//     ]
//   }
//
// written with two-space indentation, "/" not escaped, UTF-8 kept and no final
// newline; an empty list is written "[]" on the key's line. Entries are the
// folder's canonical path when it resolves, else the path as given, both as
// UTF-8 text with invalid bytes replaced; oldest first, no two byte-equal.
//
// Every change replaces the file whole: it is written to a temporary file in
// the same folder, flushed and renamed into place, under one process-wide
// lock, so a process that dies mid-write leaves the previous file and two
// threads registering at once both keep their entry. A file that cannot be
// read or parsed reads as empty and is never reported.
//
// All functions block on file I/O and may run on any thread.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quarnel::backup::catalog {

struct BackupLocationsConfig {
    std::vector<std::string> locations;
};

// The file itself; none when the application support folder is unknown.
std::optional<std::filesystem::path> backup_locations_file();

// Registers a folder; nothing is written when it is registered already.
// Failures: "Ev dizini bulunamadı." (no home folder), "Konfigürasyon
// serileştirilemedi: {}", "Kayıtlı konumlar dosyasına yazılamadı: {}" (with
// the OS error text).
Result<void> append_backup_location(const std::filesystem::path& folder);

// Removes every entry equal to the folder's entry text and rewrites the file
// (also when nothing was removed); succeeds without writing when the file
// does not exist. Failures as for `append_backup_location`.
Result<void> unregister_backup_location(const std::filesystem::path& folder);

// The registered folders that exist now (following symbolic links), in file
// order, as stored. Never fails.
std::vector<std::filesystem::path> read_backup_locations();

namespace detail {
// The entry text of a folder: canonical when it resolves, else as given.
std::string location_entry_text(const std::filesystem::path& folder);
// The file's exact text for a list.
Result<std::string> serialize_backup_locations(const BackupLocationsConfig& config);
// The list held by a file's text; none when the text is not a valid file.
std::optional<BackupLocationsConfig> parse_backup_locations(std::string_view text);
} // namespace detail

} // namespace quarnel::backup::catalog
