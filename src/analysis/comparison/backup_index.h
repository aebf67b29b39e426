// One backup's index as the comparison sees it: every file row of the folder's
// own "Manifest.db" (never a decrypted copy) with the rows of its
// "Manifest.db-wal" log, as the audit reads it, with the size and the content
// fingerprint of its stored file. Loading reads every stored file in full;
// the reads run on a few threads of the load's own, so that a large backup is
// read at the speed of the disk rather than of one core. Stored files are
// opened relative to the folder and its sub-folders, opened once a load; only
// what is not plainly a regular file or absent (a link, say) is judged by its
// path. Nothing is written into the backup.
#pragma once

#include "analysis/comparison/content_fingerprint.h"
#include "core/handles.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::analysis::comparison {

struct IndexEntry {
    std::string file_id;
    std::string domain;
    std::string relative_path;
    std::optional<std::uint64_t> size; // the stored file's length from its metadata
    std::optional<ContentFingerprint> fingerprint; // none when it could not be read
    bool present = false; // the stored file is a regular file inside the folder
};

// The entries ordered by (domain, relative path), both compared byte-wise,
// domain first; one entry a key (of several rows with one key, the last).
using BackupIndex = std::vector<IndexEntry>;

// What identifies the index file's content without reading it: a replaced or
// rewritten "Manifest.db" has another identity.
struct IndexFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const IndexFileIdentity&) const = default;
};

struct IndexFile {
    std::filesystem::path path;
    IndexFileIdentity identity;
};

// The folder's "Manifest.db" once it is known to be a regular file that is no
// symbolic link and lies inside the (canonical) folder. Fails with "Manifest.db
// not found in backup / Yedekte Manifest.db bulunamadı" (no metadata, or not a
// regular file), "Unsafe backup index / Güvenli olmayan yedek indeksi" (a link,
// or a path resolving outside the folder) or the OS text. Blocks on the file
// system; any thread.
Result<IndexFile> checked_index_file(const std::filesystem::path& canonical_folder);

// What the stored files of a folder's index look like from outside, without
// reading them: a fingerprint over, for every file row in index order, the
// file ID and the device, inode, size, modification and change times of its
// stored file (or that there is none), and the same facts of the folder's
// sub-folders. A stored file that is removed, added, replaced or rewritten
// gives another stamp. Fails as load_backup_index does before it reads files.
// Blocks on the file system; any thread.
Result<ContentFingerprint> stored_files_stamp(const std::filesystem::path& canonical_folder);

// How a load opens a stored file for reading; tests put failures in its place.
using StoredFileOpener = std::function<Result<core::UniqueFd>(const std::filesystem::path&)>;

// Opens read-only without following a final link and without blocking, and
// checks that what was opened is a regular file. Fails with the OS text or
// "not a regular file".
Result<core::UniqueFd> open_stored_file(const std::filesystem::path& path);

struct IndexLoadOptions {
    // Threads that read stored files; 0 chooses from the machine's cores.
    unsigned readers = 0;
    // Null: open_stored_file.
    StoredFileOpener opener;
};

// Loads the index of a canonical backup folder. Fails with the texts of
// checked_index_file, "Unsafe backup index / Güvenli olmayan yedek indeksi"
// also for a "Manifest.db-wal" that is a link or no regular file, "Cannot read
// backup index: {}" (the open, or the private copy of an index with a log),
// "Cannot verify backup index: {}" (the quick check's statement failed or gave
// no row), "Backup index failed integrity inspection / Yedek indeksi bütünlük
// denetimini geçemedi" (its first row is not "ok"), and SQLite's own texts for
// the transaction and the rows; a row whose fileID, domain or relativePath is
// not text fails with "Files row has a {column} that is not text". Rows whose
// fileID is not 40 hexadecimal digits are skipped. A stored file that is
// missing, unsafe or unreadable only shapes its entry (no size, no
// fingerprint, not present). Blocks; the blocking pool. The connection and
// every descriptor are closed before it returns; a panic in a reader thread
// is raised again here once all have ended.
Result<BackupIndex> load_backup_index(
    const std::filesystem::path& canonical_folder, const IndexLoadOptions& options = {});

// Whether `a` comes before `b` in index order.
bool precedes_in_index(const IndexEntry& a, const IndexEntry& b);

} // namespace quarnel::analysis::comparison
