// What every reader of a backup folder stands on: whether the backup is
// encrypted, its "Manifest.plist" as a property list, and SQLite files opened
// read-only and immutable. Nothing here writes into a backup folder; no state
// is kept; any thread, blocking on the file system only.
#pragma once

#include "core/handles.h"
#include "core/result.h"

#include <filesystem>
#include <string>

namespace quarnel::backup::format {

// True only when the folder's "Manifest.plist" exists, parses (XML or binary),
// has a dictionary root and its "IsEncrypted" is the boolean true. Never fails.
bool manifest_is_encrypted(const std::filesystem::path& backup_folder);

// The folder's "Manifest.plist" with a dictionary root. Fails with
// "Manifest.plist bulunamadı" (no metadata), "Manifest.plist okunamadı: {}"
// (unreadable, too large or not a property list) or "Manifest.plist geçerli
// bir sözlük değil" (the root is no dictionary).
Result<core::Plist> read_manifest_plist(const std::filesystem::path& backup_folder);

// The URI that opens `path` read-only and immutable: "file:" with the path
// percent-encoded byte for byte (so "?", "#", "%" and bytes that are not UTF-8
// name the file they are in), then "?mode=ro&immutable=1".
std::string immutable_sqlite_uri(const std::filesystem::path& path);

// A read-only, immutable connection: SQLite neither writes, nor locks, nor
// looks for a journal. Fails with "SQLite veri tabanı dosyası bulunamadı: {}"
// (the path) when the file's metadata cannot be read, and with "SQLite veri
// tabanı salt-okunur (immutable) açılamadı {}: {}" (the path, SQLite's text,
// or "not a regular file" for a folder, a FIFO or a device, which is never
// handed to SQLite).
Result<core::SqliteDb> open_sqlite_immutable(const std::filesystem::path& path);

} // namespace quarnel::backup::format
