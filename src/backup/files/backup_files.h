// The files of a backup as the user browses them: a paged, searchable listing
// of every regular file in the index, the export of one file to a place the
// user chooses, and the export of many files into one folder.
//
// Each function takes the OpenedBackup of its command (the command opens it,
// and puts its own words in front of the opening's failure), so a plain
// backup and an unlocked encrypted one read alike. A file's content is
// accepted as a source only when it lies inside the backup folder or, for an
// unlocked encrypted backup, inside its session's folder of decrypted files.
// Exports copy the content unchanged. Nothing here writes into a backup.
//
// The functions block on the database and the file system: run them on the
// blocking pool (export_backup_file waits there for its save dialog, too). Any
// number may run at once.
#pragma once

#include "backup/files/backup_file_records.h"
#include "backup/files/listing_order.h"
#include "backup/format/opened_backup.h"
#include "core/export_report.h"
#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::platform {
class Dialogs;
} // namespace quarnel::platform

namespace quarnel::backup::files {

// The longest text of a listed entry (a name, a domain, a path), in bytes: a
// path's limit on Linux (PATH_MAX); a longer one is cut with "…".
inline constexpr std::size_t max_listed_text_bytes = 4096;

// Files that a listing page holds at most.
inline constexpr std::uint32_t backup_file_page_size = 200;

// The outcome of a bulk export; JSON keys exportedCount, failedCount,
// exportPath (the output folder as the caller gave it).
struct BulkExportResult {
    std::uint64_t exported_count = 0;
    std::uint64_t failed_count = 0;
    std::string export_path;
    // Why each failed file failed, and the files the destination took only
    // under another name (its "failures" and "renamedFiles").
    core::ExportReport report;
};

Json to_json(const BulkExportResult& result);

// At most 200 regular files (flags 1, non-empty relative path) whose relative
// path or domain contains `query` (ASCII letters in either case; "%" and "_"
// are plain characters; empty matches all), ordered by domain, relative path
// and file ID in byte order, after skipping `offset` matches. `sizeBytes` is
// the size of the content found for the file, null when none is found; for an
// encrypted backup it is the size recorded in the file's metadata, so that a
// page is listed without decrypting its files. For an index that cannot be
// queried, fails with KQZ::BACKUP_CORRUPT::Manifest.db Files table has unexpected schema (no such
// table or column) or KQZ::BACKUP_CORRUPT::Manifest.db: {SQLite's text}.
Result<std::vector<BackupFileEntry>> search_backup_files(
    const format::OpenedBackup& backup, std::string_view query, std::uint32_t offset);

// The same page, cut from the order of all matches kept in `orders` (in
// memory or in its file), so that any page costs its own rows only. With no
// order kept, the first page comes from the statement above and the order is
// left to `orders` to build after the call when it can (build_later), else
// it is sorted now. Falls back to the statement above when the index's rows
// cannot be taken by row ID.
Result<std::vector<BackupFileEntry>> search_backup_files(const format::OpenedBackup& backup,
    std::string_view query, std::uint32_t offset, ListingOrderCache& orders);

// The same, setting `*total` (when given) to the number of all matches when
// the kept order tells it.
Result<std::vector<BackupFileEntry>> search_backup_files_counted(const format::OpenedBackup& backup,
    std::string_view query, std::uint32_t offset, ListingOrderCache& orders,
    std::optional<std::uint64_t>* total);

// The page of search_backup_files (`truncated` is always false, `total_count`
// set when the kept order tells it); fails as it.
Result<BackupFilePage> list_backup_files(
    const format::OpenedBackup& backup, std::string_view query, std::uint32_t offset);
Result<BackupFilePage> list_backup_files(const format::OpenedBackup& backup, std::string_view query,
    std::uint32_t offset, ListingOrderCache& orders);

// The canonical path of the file's content. Fails with "Geçersiz dosya
// kimliği / Invalid file ID" (not 40 hexadecimal digits), "Dosya yedekte
// bulunamadı / File missing from backup", an OS error text (canonicalisation)
// or "Geçersiz kaynak / Invalid source" (outside the backup and its session
// folder, or not a regular file).
Result<std::filesystem::path> backup_file_source_path(
    const format::OpenedBackup& backup, std::string_view file_id);

// The single export: the lookup, then the save dialog (suggesting the file
// name; waited for on the calling thread, the dialog itself runs on the main
// thread), then the copy. Answers the chosen path (lossy UTF-8). Fails
// as the lookup and the copy do, with "CANCELLED" when the dialog
// is closed, and with "Kaynak dosyanın üzerine yazılamaz / Cannot overwrite
// source" when the chosen file is the source itself. The dialog's buttons
// speak `language` (none: the toolkit's).
Result<std::string> export_backup_file(const format::OpenedBackup& backup, std::string_view file_id,
    platform::Dialogs& dialogs, const std::optional<std::string>& language);

// Copies the content of each listed file, in order, into `output_dir` (made
// with its parents when missing). Each file gets a name unique in this run
// from its file name (photo.jpg, photo_1.jpg, photo_2.jpg...) and is created
// exclusively: a file that was already in the folder is never replaced, the
// next free name is taken instead. A file that cannot be exported for any
// reason counts in failedCount and the run goes on; so does a name holding a
// NUL. Fails only with "Failed to create output folder: {}" (also "...: the
// folder name holds a NUL character"), FILE_WRITE_FAILED beside the text.
// The bulk export's output folder, made with its parents when missing (the
// command makes it before it opens the backup). Fails with the texts above.
Result<void> make_output_folder(const std::filesystem::path& output_dir);

Result<BulkExportResult> bulk_export_backup_files(const format::OpenedBackup& backup,
    const std::vector<std::string>& file_ids, const std::filesystem::path& output_dir);

// The name a bulk export tries after `base_name` has been taken `n` times
// (n >= 1): "photo.jpg" gives "photo_1.jpg", "archive.tar.gz"
// "archive.tar_1.gz", ".profile" "_1.profile", "README" "README_1".
std::string numbered_file_name(std::string_view base_name, std::uint32_t n);

} // namespace quarnel::backup::files
