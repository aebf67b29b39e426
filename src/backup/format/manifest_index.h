// What every reader of a backup folder stands on: its "Manifest.plist" as a
// property list, whether the backup is encrypted, and the index's queries,
// each written once. Nothing here writes into a backup folder; no state is
// kept; any thread, blocking on the file system only.
#pragma once

#include "core/plist.h"
#include "core/result.h"
#include "core/sqlite.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::backup::format {

// The folder's "Manifest.plist" with a dictionary root. Fails with
// "Manifest.plist bulunamadı" (no metadata), "Manifest.plist okunamadı: {}"
// (unreadable, too large or not a property list) or "Manifest.plist geçerli
// bir sözlük değil" (the root is no dictionary).
Result<core::PlistValue> read_manifest_plist(const std::filesystem::path& backup_folder);

// True only when the folder's "Manifest.plist" exists, parses (XML or binary),
// has a dictionary root and its "IsEncrypted" is the boolean true. Never fails.
// Readers ask the OpenedBackup instead, which read it once.
bool manifest_is_encrypted(const std::filesystem::path& backup_folder);

// The same, telling "no" from "cannot be told": a folder without a
// Manifest.plist (nothing there) is not encrypted, and so is one whose bytes
// are no such property list; one whose Manifest.plist is there and cannot
// be read (permission, not a regular file, too large) fails with
// StoreUnreadable (store "manifest", file "Manifest.plist") and "Manifest.plist
// okunamadı: {OS text}", the system error kept.
Result<bool> read_is_encrypted(const std::filesystem::path& backup_folder);

// The index of a plain backup as it lies in the folder, "Manifest.db",
// opened read-only and immutable: what OpenedBackup opens for a plain backup,
// and what the readers of a folder as it lies (its apps, its summary, the
// pruning) open. Fails with "Manifest.db not found in backup directory" (no
// such entry, or one that cannot be looked at) or the texts of
// core::open_sqlite_immutable. An encrypted backup's index is no database:
// it opens, and its first query fails.
Result<core::SqliteDb> open_plain_index(const std::filesystem::path& backup_folder);

// The index's queries on its `Files` table. Each fails with SQLite's text
// (the connection's code tells a broken schema, SQLITE_ERROR, from the rest).

// The file ID of the row at exactly `domain` and `relative_path`; none when
// there is no such row or its fileID is no text.
Result<std::optional<std::string>> find_file_id(
    sqlite3* index, std::string_view domain, std::string_view relative_path);

// What a failed lookup says, by the step that failed; each text is followed
// by SQLite's ("the fileID column is not text" for a column of another type).
struct IndexQueryTexts {
    std::string_view prepare;
    std::string_view bind;
    std::string_view step;
    std::string_view column;
};
inline constexpr IndexQueryTexts manifest_query_texts {
    "Manifest query error: ", "Manifest query error: ", "Manifest query error: ", "Manifest query error: "
};

// The file ID of the row at exactly `relative_path` in a domain that
// contains `domain_fragment` (SQLite LIKE "%fragment%": ASCII letters match
// either case, and "%" and "_" in the fragment are wildcards); among several
// domains the shortest wins. None when there is no such row. Fails with
// "Manifest query error: {}" or the caller's texts.
Result<std::optional<std::string>> find_file_id_like(sqlite3* index, std::string_view domain_fragment,
    std::string_view relative_path, const IndexQueryTexts& texts = manifest_query_texts);

// The same row with the domain it was found in, so that a file's companions
// ("-wal", "-shm") can be looked up in exactly that domain.
struct IndexFileRow {
    std::string file_id;
    std::string domain;
};
Result<std::optional<IndexFileRow>> find_file_row_like(sqlite3* index, std::string_view domain_fragment,
    std::string_view relative_path, const IndexQueryTexts& texts = manifest_query_texts);

// The `file` blob (the file's metadata, a keyed archive) of the row of
// `file_id`; none when there is no row or the column holds no blob.
Result<std::optional<std::vector<unsigned char>>> find_file_metadata(
    sqlite3* index, std::string_view file_id);

} // namespace quarnel::backup::format
