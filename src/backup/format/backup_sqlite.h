// The one road into the SQLite databases of a backup: its index (Manifest.db)
// and the databases the device stored inside it (messages, contacts, chats,
// photos, calendars...).
//
// A reader does not care whether the backup is plain or an unlocked encrypted
// one: the OpenedBackup holds the index that can be read (the one in the
// backup folder, or the unlocked session's decrypted copy), and
// open_backup_sqlite finds a database by a domain fragment and its exact
// relative path, makes its file readable (decrypting it on first use) and
// opens it read-only:
//
//     auto handle = QZ_TRY(open_backup_sqlite(backup, "HomeDomain", "Library/SMS/sms.db"));
//     auto rows = QZ_TRY(core::Statement::prepare(handle.db(), "SELECT ..."));
//     // the handle closes the connection when it goes; a private copy is kept for reuse
//
// A database without a "-wal" or "-journal" companion in the backup is opened
// in place, read-only and immutable (never written, never locked), also when
// a "-shm" lies beside it: that index is rebuilt from a log and means nothing
// without one. One that has a log is copied with the "-wal" and "-shm" that
// exist into a private folder and the copy is opened read-only by its path,
// so that SQLite applies the log (rows that exist only in the "-wal" file are
// seen); one with a rollback journal is copied with it and the copy opened so
// that SQLite rolls the journal back (the uncommitted pages in the file are
// not seen). The copy is made once
// and shared by every later opening of the same database while its source
// files stay as they were (device, inode, size, modification and change
// time): a small log beside a large database costs one copy, not one a call.
// A source that changed gets a fresh copy; the old one goes once its last
// handle has. The private folder of a plain backup's database is
// "quarnel-sqlite-<nanos>-<counter>" in the temporary folder, removed at the
// latest when the process ends (remove_database_copies, at exit); that of a
// decrypted database lies inside its unlocked session's folder, in
// "databases", so that decrypted data never leaves the scratch area and goes
// with the session (closed, or dropped at exit) or, after a crash, with the
// next start's sweep. Both are made with mode 0700 in one step.
//
// Every function blocks on the file system (and, for an encrypted backup, on
// the decryption of the database's files); call them on the blocking pool or
// a reader's own thread, never on the main thread. Any number may run at once.
// Nothing here writes into a backup folder.
#pragma once

#include "backup/format/manifest_index.h"
#include "backup/format/opened_backup.h"
#include "core/handles.h"
#include "core/result.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::backup::format {

class DatabaseCopy;

// An open read-only connection to a database inside a backup, sharing the
// private copy it reads when there is one. Move-only. Dropping it (or
// close()) closes the connection and lets go of the copy, which goes with its
// last user (the copy cache keeps it while the sources are unchanged);
// failures to remove are ignored. The connection is used by one thread at a
// time; the handle may move between threads.
class BackupSqliteHandle {
public:
    BackupSqliteHandle(BackupSqliteHandle&& other) noexcept;
    BackupSqliteHandle& operator=(BackupSqliteHandle&& other) noexcept;
    BackupSqliteHandle(const BackupSqliteHandle&) = delete;
    BackupSqliteHandle& operator=(const BackupSqliteHandle&) = delete;
    ~BackupSqliteHandle();

    // The connection; null only after close() or a move.
    sqlite3* db() const { return m_connection.get(); }
    // The private copy's folder; none when opened in place.
    std::optional<std::filesystem::path> scratch_folder() const;
    bool is_private_copy() const { return m_copy != nullptr; }
    // Closes the connection and lets go of the copy now; later calls do nothing.
    void close();

private:
    friend class BackupSqliteOpener;
    BackupSqliteHandle(core::SqliteDb connection, std::shared_ptr<const DatabaseCopy> copy);

    core::SqliteDb m_connection;
    std::shared_ptr<const DatabaseCopy> m_copy;
};

// The readable file of the database at exactly `relative_path` in a domain
// that contains `domain_fragment` (find_file_id_like), decrypted for an
// unlocked encrypted backup, for readers that need the file rather than a
// connection. None when the index has no row or the file cannot be resolved.
// Fails with "Query prepare error: {}", "Query execution error: {}", "Row
// fetch error: {}" or "Column read error: {}".
Result<std::optional<std::filesystem::path>> find_backup_file_like_domain(
    const OpenedBackup& backup, std::string_view domain_fragment, std::string_view relative_path);

// Opens that database as told at the top. Fails with the texts of
// find_file_id_like, "SQLite dosyası bulunamadı: {}" (the relative path),
// "SQLite payload bulunamadı: {}" (the file ID), "SQLite scratch klasörü
// oluşturulamadı: {}", "SQLite kopyalanamadı: {}", "SQLite WAL kopyalanamadı:
// {}", "SQLite SHM kopyalanamadı: {}", "SQLite scratch kopyası açılamadı: {}"
// and the texts of core::open_sqlite_immutable. A failure leaves no copy
// behind and keeps none.
Result<BackupSqliteHandle> open_backup_sqlite(
    const OpenedBackup& backup, std::string_view domain_fragment, std::string_view relative_path);

// The two texts of a database that is not there carry ErrorCode::StoreMissing
// with the database's file name ("file").
//
// Tries open_backup_sqlite with each domain fragment in order; the first that
// opens wins. When every fragment fails because the database is not there
// (no index row, no payload file), fails with `absent_text` (StoreMissing,
// with `store` and "file"); any other
// failure (the index cannot be read, a copy that failed and why, a file
// SQLite cannot open) is answered as it is, the first one met, so that a full
// disk never reads as a missing database.
Result<BackupSqliteHandle> open_backup_sqlite_of(const OpenedBackup& backup,
    std::span<const std::string_view> domain_fragments, std::string_view relative_path,
    std::string_view absent_text, std::string_view store);

// A failure to open or read one of the backup's stores, as the page is told
// it: a locked backup stays BackupLocked, a database that is not there
// StoreMissing, anything else StoreUnreadable; each names `store` ("sms",
// "contacts", "calendar", "safari", "whatsapp", ...). Text and system error kept.
CommandError store_failure(CommandError error, std::string_view store);
// A read of an opened store that failed (its query or a row), answering
// `text`: StoreUnreadable with `store`.
// Inline: the store readers are built into the fuzz targets without this file.
inline std::unexpected<CommandError> fail_store_read(std::string text, std::string_view store)
{
    return fail_as(ErrorCode::StoreUnreadable, std::move(text), { { "store", std::string(store) } });
}

// Closes the connection and lets go of the copy (as dropping does).
void close_backup_sqlite(BackupSqliteHandle handle);

// Removes every database copy now, also those that handles still read (their
// open files stay readable), and keeps no copy from now on: each later one
// goes with its handle. The end of the process (normal exit and the exit
// clean-up); running it twice is harmless. Any thread.
void remove_database_copies();

// The file name of an index path: its last component when that is a normal
// one ("Library/SMS/sms.db" gives "sms.db", "a/b/" gives "b"); none for "",
// "/" and a path ending in "..". "." components are skipped.
std::optional<std::string_view> last_path_component(std::string_view relative_path);

} // namespace quarnel::backup::format
