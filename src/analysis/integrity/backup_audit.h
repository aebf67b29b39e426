// The integrity audit of a plain backup folder: whether its index passes
// SQLite's quick check, and whether every file the index records is present
// in the file store, readable to its end, a regular file and of the size its
// metadata records. It only reads: nothing is repaired, decrypted or written
// into the backup, and content is never compared with a reference.
//
// The index is read inside one deferred, query-only transaction; its quick
// check runs on a connection of its own beside the file checks (it reads
// every page of the index), and its verdict comes before theirs. An index
// that has a "-wal" companion is copied with it into a private folder and
// read from there, so that the rows only the log holds are audited too (read
// in place, immutable, SQLite would ignore the log); the copy is removed
// before the audit returns. The stored files are checked on the data-parallel
// pool (oneTBB), each read in full with one 128 KiB buffer per thread, and
// the results are added up in inventory order, so the report does not depend
// on scheduling. Rows are read, checked and added up in batches that flow
// through a pipeline (the next batch is read while earlier ones are
// checked), so memory stays bounded however large the backup.
//
// Blocks for a whole read of the backup; run it on the blocking pool, never
// on the main thread. Several audits may run at once; they share nothing.
#pragma once

#include "analysis/integrity/audit_report.h"
#include "analysis/integrity/backup_entry.h"
#include "analysis/integrity/stored_files.h"
#include "backup/direct/direct_backup_job.h"
#include "core/result.h"
#include "runtime/work_progress.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>

namespace quarnel::analysis::integrity {

struct AuditOptions {
    std::size_t threads = 0; // threads of the data-parallel pool; 0: one per core
    std::size_t batch_rows = 2048; // inventory rows checked together
    // Told of every row checked (its total from a count of the inventory);
    // once it is cancelled no more files are read and the audit fails with
    // runtime::work_cancelled_text. None: nobody watches.
    runtime::WorkProgress* progress = nullptr;
};

// The audit of `backup_path` as the command runs it: the direct backup's job
// is read once (a folder a running job writes makes the report provisional),
// then audit_backup_folder. Fails with its texts.
Result<BackupAuditReport> audit_backup_worker(const std::filesystem::path& backup_path,
    backup::direct::DirectBackupState& backups, runtime::WorkProgress* progress = nullptr);

// The audit itself, `active_job_folder` being the folder a running direct
// backup writes (none when no job runs). Fails, first failure first, with
// "Cannot open backup: {}" (OS text), "Backup path is not a directory",
// "Cannot inspect {}: {}" (file name, status) and "Cannot read {}: {}"
// (file name, reader text) for Manifest.plist and Status.plist,
// "Encrypted backup cannot be inspected without decryption / Şifreli yedek
// çözümlenmeden denetlenemez", "Cannot open Manifest.db: {}" (status),
// "Unsafe index companion {}: {}" (companion name, status), "Cannot read
// backup index: {}", SQLite's text for the transaction and the quick check,
// "Backup index failed SQLite integrity inspection", "Backup index could not
// be verified", and the texts of read_file_inventory.
Result<BackupAuditReport> audit_backup_folder(const std::filesystem::path& backup_path,
    const std::optional<std::filesystem::path>& active_job_folder, const AuditOptions& options = {});

// The check of one row: its category, then an invalid file ID or relative
// path, the stored file (hashed layout, then flat) and its whole content read
// with `buffer`. Runs on the data-parallel pool, one row per call.
FileCheck audit_file_check(const FileStore& store, InventoryRow row, std::span<std::byte> buffer);

// The size of the read buffer of each thread.
inline constexpr std::size_t audit_read_chunk_bytes = 131072;

} // namespace quarnel::analysis::integrity
