// The extracted archive: what is left of a raw backup after pruning. A small
// folder in the application support folder,
//
//   ~/.local/share/Quarnel/ExtractedDatabases/<backup folder name>/
//     xx/<file ID>             byte-for-byte copies of the kept databases and
//                              their "-wal"/"-shm" companions (the plain store
//                              layout; "xx" is the ID's first two characters)
//     Manifest.db              Files (fileID TEXT PRIMARY KEY, domain TEXT,
//                              relativePath TEXT), one row per copied file
//     Info.plist               the backup's own, when it had one
//     archive_manifest.json    the description below
//
// "archive_manifest.json" is one JSON object, pretty-printed with two spaces
// and no final newline:
//
//   {
//     "formatVersion": 1,
//     "createdAt": "2025-03-14T09:26:53.250+00:00",
//     "sourceBackupPath": "/home/me/.local/share/MobileSync/Backup/UDID",
//     "categories": [
//       { "name": "whatsapp", "domain": "...", "relativePath": "...",
//         "fileId": "...", "byteSize": 8192 }, ...
//     ]
//   }
//
// An archive folder is named by the final name of the backup folder it came
// from. Two raw backups of one device kept under different roots share that
// name; so that pruning the second never overwrites the first archive, a name
// whose folder already holds another source's description is followed by
// "<name> (2)", "<name> (3)", ... (`choose_archive_folder`), and the reader
// looks for the folder whose description names the source it is asked about.
//
// Every function blocks on the file system only and may run on any thread.
#pragma once

#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::backup::raw {

inline constexpr std::string_view archive_manifest_file_name = "archive_manifest.json";

// One kept database.
struct PreservedCategory {
    std::string name; // "whatsapp", "contacts" or "sms"
    std::string domain; // of the database's row in the backup's Manifest.db
    std::string relative_path; // of that row
    std::string file_id; // of that row
    std::uint64_t byte_size = 0; // the database and every companion copied with it
};

// The content of "archive_manifest.json".
struct ExtractedArchiveManifest {
    std::uint32_t format_version = 1;
    std::string created_at; // RFC 3339 in UTC, "+00:00"
    std::string source_backup_path; // the pruned path as the prune was asked (lossy UTF-8)
    std::vector<PreservedCategory> categories;
};

nlohmann::ordered_json to_json(const PreservedCategory& category);
nlohmann::ordered_json to_json(const ExtractedArchiveManifest& manifest);

// "ExtractedDatabases" in the application support folder; none without one.
std::optional<std::filesystem::path> extracted_archives_root();

// The final name of a path as archives are named: its last component, "."
// components and trailing separators skipped, invalid UTF-8 replaced; empty
// when the path ends in ".." or is the root (the archive folder is then the
// "ExtractedDatabases" folder itself). Pure.
std::string archive_name_of(const std::filesystem::path& backup_path);

// The moment as createdAt writes it: "YYYY-MM-DDTHH:MM:SS", then ".fff",
// ".ffffff" or ".fffffffff" (the fewest exact digits) unless the sub-second
// part is zero, then "+00:00". Pure.
std::string format_created_at(std::chrono::system_clock::time_point moment);

// The file's exact text. Fails only when the record cannot be serialised.
Result<std::string> serialize_archive_manifest(const ExtractedArchiveManifest& manifest);

// Strict reading of the file's text: one object with every key of both
// records (unknown keys ignored), no key given twice in any object, only
// white space after the object, formatVersion an unsigned 32-bit number and
// byteSize an unsigned 64-bit one. The error is the reader's own text, such
// as "duplicate field `name`", "missing field `createdAt`" or "trailing
// characters at line 3 column 2". Pure.
Result<ExtractedArchiveManifest> parse_archive_manifest(std::string_view text);

// The archive of a backup path, as the command read_extracted_archive_manifest
// answers it: the folder of that final name (or a numbered one) whose
// description names the same source path (compared component by component);
// when none does, the description in the folder of that final name. None when
// that file does not exist. The backup need not exist any more. Fails with
// "Ev dizini bulunamadı.", "Arşiv manifesti okunamadı: {}" (the OS error
// text) or "Arşiv manifesti çözümlenemedi: {}" (the reader's text).
Result<std::optional<ExtractedArchiveManifest>> read_extracted_archive_manifest(
    std::string_view source_backup_path);

// The folder a prune of `source_backup_path` (its text as the prune received
// it) writes into, for archives named `name` (normally archive_name_of the
// source): the first of "<name>", "<name> (2)", ... that does not exist,
// holds no description, or holds the description of the same source. The
// folder is not created. Fails with "Ev dizini bulunamadı." or, when every
// numbered name is taken, with a text naming the archive name. Callers
// serialise choosing and writing (see prune_raw_backup).
Result<std::filesystem::path> choose_archive_folder(
    std::string_view name, std::string_view source_backup_path);

// Serialises and writes the description into `archive_folder`, replacing an
// earlier one through a temporary file beside it (a failed write leaves the
// earlier one). Fails with "Arşiv manifesti oluşturulamadı: {}" or "Arşiv
// manifesti yazılamadı: {}" (the OS error text).
Result<void> write_archive_manifest(
    const std::filesystem::path& archive_folder, const ExtractedArchiveManifest& manifest);

} // namespace quarnel::backup::raw
