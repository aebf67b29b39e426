// The apps a device backup records and the files of one app's domain, for
// the apps view.
//
// Both read the backup opened as it lies (BackupReading::AsItLies):
// "Info.plist" (the Applications dictionary: names, versions, developer,
// genre, the placeholder icon) and the folder's own "Manifest.db"
// (OpenedBackup::folder_index: the "AppDomain-" domains: rows, recorded
// sizes, documents). The decrypted copy of an unlocked encrypted backup is
// not used: an encrypted backup's index is ciphertext, so both fail at their
// first query with SQLite's text about a file that is not a database. Nothing is cached and nothing is
// written. Both block on the file system; call them on a command worker, never on the main thread. Any number
// may run at once.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/result.h"
#include "readers/apps/records.h"

#include <string_view>
#include <vector>

namespace quarnel::readers::apps {

// Every app of Info.plist and every "AppDomain-" domain of the index, one
// entry per bundle id: apps with an icon first, then by recorded size,
// largest first. An app known only from the index is named by the last
// dot-separated part of its id, with version "Sistem/Dahili" and genre
// "Sistem Uygulaması". A missing or unreadable Info.plist, or a missing or
// unopenable index, only leaves out what it would give. Fails with
// "Yedekleme klasörü bulunamadı: {}" (the path's metadata cannot be read) or
// "Manifest.db AppDomain sorgulanamadı: {}" (the index opens but cannot be
// queried).
Result<std::vector<BackupApp>> read_backup_apps(const backup::format::OpenedBackup& backup);

// The index rows of the domain "AppDomain-" + `bundle_id` (taken exactly as
// given), by relative path in the database's binary order, each with its
// stored copy in the backup folder when it has one (OpenedBackup::stored_file). Fails with "Yedekleme
// klasörü bulunamadı: {}", "Manifest.db bulunamadı" (no regular Manifest.db),
// the texts of core::open_sqlite_immutable, "Uygulama dosyaları
// sorgulanamadı: {}" (the query cannot be prepared) or "Uygulama dosyaları
// okunamadı: {}" (the domain cannot be bound). A failure while stepping ends
// the list with the rows read so far.
Result<std::vector<AppSandboxFile>> read_app_sandbox_files(
    const backup::format::OpenedBackup& backup, std::string_view bundle_id);

} // namespace quarnel::readers::apps
