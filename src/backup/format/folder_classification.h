// What a folder is: a complete, encrypted or incomplete device backup, an
// extracted archive left by pruning, or no backup at all, decided from the
// files directly inside it and a few keys of its property lists.
//
// The files tested: "Info.plist", "Manifest.plist", "Manifest.db",
// "Status.plist" (present: a regular file, following symbolic links),
// "Payload" and "Metadata" (present: a folder) and "ExtractedArchive"
// (present: any entry). Everything here only reads, takes no lock, blocks on
// file I/O and may run on any thread.
#pragma once

#include "core/plist.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quarnel::backup::format {

struct BackupFolderKind {
    enum class Tag : std::uint8_t {
        Complete, // full layout, index schema right, SnapshotState "finished"
        Encrypted, // full layout, Manifest.plist "IsEncrypted" true (completeness not examined)
        Incomplete, // interrupted, still being written, or lacking part of the layout
        ExtractedArchive, // an archive extracted by pruning, not a device backup
        NotABackup, // not a folder, or none of the backup's files
    };
    Tag tag = Tag::NotABackup;
    // Incomplete only: why ("Manifest.db missing", "SnapshotState=uploading")
    // and the snapshot state ("unknown" or "in_progress" when there is none).
    std::string reason;
    std::string snapshot_state;

    bool operator==(const BackupFolderKind&) const = default;
};

// Classifies a folder. Errors (a corrupt backup): KQZ::BACKUP_CORRUPT:: with
// the detail "Info.plist: {reader's text}", "Info.plist is not a dictionary",
// "Manifest.plist: {reader's text}", "Manifest.plist is not a dictionary" or
// "Manifest.db Files table has unexpected schema"; and the plain texts of
// `check_manifest_db_schema`.
Result<BackupFolderKind> classify_backup_folder(const std::filesystem::path& folder);

// Status.plist's "SnapshotState" when it is a string in a dictionary; else none.
std::optional<std::string> read_snapshot_state(const std::filesystem::path& folder);

// Whether the index's `Files` table has the columns fileID, domain,
// relativePath and flags (false without the table). Errors: the text of
// `open_sqlite_immutable`, or "Manifest.db şeması okunamadı: {SQLite's text}".
Result<bool> check_manifest_db_schema(const std::filesystem::path& manifest_db);

// Helpers the backup-store modules of this folder share.

// Whether the path is a folder, following symbolic links.
bool is_existing_folder(const std::filesystem::path& path);

// Reads a property list (XML or binary) whole, from a regular file only and
// without ever blocking on the open (platform/files/regular_files.h). Errors: the OS error
// text ("No such file or directory (os error 2)"), "not a regular file",
// "file is larger than {} bytes", or the texts of core::parse_property_list.
Result<core::PlistValue> read_property_list_file(const std::filesystem::path& file);

// The backup's Info.plist (the device's facts, the apps), read so, for the
// callers that hold a folder no OpenedBackup stands for (a listing, a
// comparison, the apps view); OpenedBackup::info_plist for the rest.
Result<core::PlistValue> read_info_plist(const std::filesystem::path& backup_folder);

} // namespace quarnel::backup::format
