// Pruning: a raw backup is reduced to its extracted archive (see
// extracted_archive.h). The WhatsApp chat database (required), the contacts
// database and the Messages database are copied with the "-wal"/"-shm"
// companions the backup lists for them, every copy is checked and indexed in
// the archive's Manifest.db, "archive_manifest.json" is written, and only
// then is the raw backup removed.
//
// The folder pruned must be one that the raw-backup cleanup may delete (see
// raw_backups.h and deletion_guard.h): inside a known root, a raw backup
// candidate, named without links, holding only what a device backup holds,
// not written by the running direct backup. Every refusal comes before
// anything is written; an archive folder the prune made is taken back when
// the prune fails before the raw backup is removed (also when the guard
// refuses at its last check).
//
// Prunes run one at a time in the process (a process-wide lock, taken before
// the direct backup's start lock), so two backups of one name never choose
// the same archive folder. Everything blocks on the file system; a command
// task, never the main thread.
#pragma once

#include "backup/crypto/unlocked_sessions.h"
#include "backup/direct/direct_backup_job.h"
#include "backup/raw/extracted_archive.h"
#include "core/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace quarnel::backup::raw {

// A row of the backup's Manifest.db: file ID and relative path.
struct CompanionRow {
    std::string file_id;
    std::string relative_path;
};

// Prunes `backup_path` and answers "Ham yedek başarıyla temizlendi. Korunan
// kategoriler: whatsapp, sms." (the kept categories in order). Fails with
// the guard's `invalid_deletion_path_text`, "Belirtilen yedek klasörü
// bulunamadı.", "Güvenlik Uyarısı: Bu klasör tamamlanmış bir iOS yedek
// klasörü gibi görünmüyor (Info.plist ve Manifest.db birlikte bulunamadı).
// Silme iptal edildi.", "Ev dizini bulunamadı.", the texts of the deletion
// checks (raw_backups.h), "Bu yedekte WhatsApp sohbet veritabanı bulunamadı.
// Korunacak bir şey olmadığı için ham yedek SİLİNMEDİ.", "Koruma klasörü
// oluşturulamadı: {}", the texts of preserve_backup_file, "Arşiv manifesti
// oluşturulamadı: {}", "Arşiv manifesti yazılamadı: {}" and "Ham yedek
// silinirken bir hata oluştu (koruma altına alınan kopyalar etkilenmedi):
// {}". Nothing of the raw backup is removed before the archive is complete.
// `sessions` and `backups` are the application's unlocked backups and direct backup.
Result<std::string> prune_raw_backup(const crypto::UnlockedSessionRegistry& sessions,
    direct::DirectBackupState& backups, std::string_view backup_path);

// Copies the database whose stored file is `store_file` (in `backup_folder`)
// and its companions into `archive_folder`, checks sizes and that the copy
// opens, indexes the copies and returns the category `name`. Every failure
// text begins with `name`.
Result<PreservedCategory> preserve_backup_file(const std::filesystem::path& backup_folder,
    const std::filesystem::path& archive_folder, std::string_view name,
    const std::filesystem::path& store_file, const crypto::UnlockedSessionRegistry& sessions);

// The Messages database of the backup; the error text is never shown.
Result<std::filesystem::path> find_sms_db(
    const std::filesystem::path& backup_folder, const crypto::UnlockedSessionRegistry& sessions);

// One row per companion in the archive's Manifest.db (created when missing),
// each its own statement. Fails with "Koruma Manifest.db açılamadı: {}",
// "Koruma Manifest.db şeması oluşturulamadı: {}" or "Koruma Manifest.db
// satırı yazılamadı: {}" (SQLite's texts); rows written stay.
Result<void> write_preservation_manifest_db(const std::filesystem::path& archive_folder,
    std::string_view domain, const std::vector<CompanionRow>& rows);

// "PRAGMA schema_version" answers one row; the error is SQLite's text.
Result<void> verify_sqlite_copy(sqlite3* db);

} // namespace quarnel::backup::raw
