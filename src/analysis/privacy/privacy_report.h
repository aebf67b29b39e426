// The privacy audit report of a backup: the permissions of its permission
// database ("TCC.db"), the supervision facts of its cloud configuration
// details, its installed configuration profiles, and, when a UDID is given,
// the app restrictions of that connected device.
//
// The backup's files are read through the opened backup: the stored files of
// a plain backup, the decrypted copies of an unlocked encrypted one, and the
// permission database with its "-wal" companion applied when it has one.
// Nothing is written into the backup. Blocks on the file system (and the
// decryption of the files it reads) and on the device query; call it on a
// command worker, never on the main thread.
#pragma once

#include "analysis/privacy/records.h"
#include "backup/format/opened_backup.h"
#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quarnel::analysis::privacy {

// Fails with "Yedekleme klasörü bulunamadı: {}" when the folder's metadata
// cannot be read; checked before the folder is opened.
Result<void> require_backup_folder(const std::filesystem::path& backup_folder);

// The report of the opened backup, `checkedAt` now. The permission database
// is read in the form its iOS version wrote (`auth_value` and `auth_reason`
// from iOS 14 on, `allowed` before); one that opens but cannot be queried
// leaves the permissions empty with `tccPermissionsError` "TCC.db
// sorgulanamadı: {}", and the other sections stand. Missing files,
// unreadable property lists and rows, and a device that cannot be asked only
// leave their part at its defaults (the restrictions marked unknown).
Result<PrivacyAuditReport> build_privacy_audit_report(
    const backup::format::OpenedBackup& backup, std::optional<std::string_view> udid);

} // namespace quarnel::analysis::privacy
