// One backup's index as the comparison sees it: every file row of the folder's
// own "Manifest.db" (never a decrypted copy) with the rows of its
// "Manifest.db-wal" log, as the audit reads it, in key order, and the size,
// presence and content fingerprint of each row's stored file.
//
// The rows are read in key order straight from SQLite (whose sorter spills to
// temporary files), one entry a key, so a comparison walks two indexes of any
// size in bounded memory. Stored files are opened relative to the folder and
// its sub-folders, each opened once a comparison; only what is not plainly a
// regular file or absent (a link, say) is judged by its path. Nothing is
// written into the backup.
#pragma once

#include "analysis/comparison/comparison_cache.h"
#include "analysis/comparison/content_fingerprint.h"
#include "backup/format/index_with_log.h"
#include "core/handles.h"
#include "core/result.h"
#include "core/sqlite.h"
#include "runtime/work_progress.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarnel::analysis::comparison {

struct IndexEntry {
    std::int64_t row_id = 0; // of the row that stands for the key; 0 when the table has none
    std::string file_id;
    std::string domain;
    std::string relative_path;
    std::optional<std::uint64_t> size; // the stored file's length from its metadata
    std::optional<ContentFingerprint> fingerprint; // none when it could not be read, or was not asked for
    bool present = false; // the stored file is a regular file inside the folder
};

// The folder's "Manifest.db" once it is known to be a regular file that is no
// symbolic link and lies inside the (canonical) folder. Fails with "Manifest.db
// not found in backup / Yedekte Manifest.db bulunamadı" (no metadata, or not a
// regular file), "Unsafe backup index / Güvenli olmayan yedek indeksi" (a link,
// or a path resolving outside the folder) or the OS text. Blocks on the file
// system; any thread.
Result<std::filesystem::path> checked_index_file(const std::filesystem::path& canonical_folder);

// How a comparison opens a stored file for reading; tests put failures in its
// place.
using StoredFileOpener = std::function<Result<core::UniqueFd>(const std::filesystem::path&)>;

// Opens read-only without following a final link and without blocking, and
// checks that what was opened is a regular file. Fails with the OS text or
// "not a regular file".
Result<core::UniqueFd> open_stored_file(const std::filesystem::path& path);

struct IndexLoadOptions {
    // Threads that read stored files; 0 chooses from the machine's cores.
    unsigned readers = 0;
    // Null: open_stored_file, relative to the store's folders.
    StoredFileOpener opener;
    // Told of every stored file examined, of the rows of both indexes; once it
    // is cancelled no more files are read and the comparison fails with
    // runtime::work_cancelled_text. None: nobody watches.
    runtime::WorkProgress* progress = nullptr;
};

// The file rows of one backup's index in key order: (domain, relative path),
// both byte-wise, domain first; of several rows with one key the last in the
// table stands; rows whose fileID is not 40 hexadecimal digits are skipped.
// Used by one thread at a time.
class IndexCursor {
public:
    // Opens and checks the index of a canonical backup folder. Fails with the
    // texts of checked_index_file, "Unsafe backup index / Güvenli olmayan
    // yedek indeksi" also for a "Manifest.db-wal" that is a link or no regular
    // file, "Cannot read backup index: {}" (the open, or the private copy of
    // an index with a log), "Cannot verify backup index: {}" (the quick
    // check's statement failed or gave no row), "Backup index failed integrity
    // inspection / Yedek indeksi bütünlük denetimini geçemedi" (its first row
    // is not "ok"), and SQLite's own texts for the transaction.
    static Result<IndexCursor> open(const std::filesystem::path& canonical_folder);

    // The next entry (file ID, domain, path and row ID only); none after the
    // last. Fails with SQLite's text, or "Files row has a {column} that is not
    // text" for a fileID, domain or relativePath that is not text.
    Result<std::optional<IndexEntry>> next();

    // The rows are counted as they are read.
    std::uint64_t entries() const { return m_entries; }

    // The rows the cursor will read at most (before rows of one key are taken
    // as one and bad file IDs skipped); none when the index cannot count them.
    std::optional<std::uint64_t> count_rows();

    // Whether rows carry their row IDs (a table without them has none).
    bool has_row_ids() const { return m_has_row_ids; }

    // The file ID, domain and path of the row `row_id`, read again.
    Result<IndexEntry> row(std::int64_t row_id);

private:
    IndexCursor(backup::format::IndexWithLog db, core::Statement rows, bool has_row_ids)
        : m_db(std::move(db))
        , m_rows(std::move(rows))
        , m_has_row_ids(has_row_ids)
    {
    }
    Result<std::optional<IndexEntry>> next_row();

    backup::format::IndexWithLog m_db;
    core::Statement m_rows;
    std::optional<core::Statement> m_by_id;
    std::optional<IndexEntry> m_held; // read ahead: a later row may replace it
    bool m_has_row_ids = true;
    bool m_done = false;
    bool m_cut = false; // values over the length limit were looked for
    std::uint64_t m_stepped = 0;
    std::uint64_t m_entries = 0;
};

// The stored files of one canonical backup folder: the folder and its store
// sub-folders, each opened once on first use, so that a stored file costs a
// status relative to its folder (an open too when its content is read) and no
// path walk. Any number of threads.
class StoredFiles {
public:
    StoredFiles(
        std::filesystem::path canonical_folder, const IndexLoadOptions& options, ComparisonCache* cache);

    // Sets the entry's size and presence from its stored file, and its
    // fingerprint when `fingerprint` (from the cache while the file's device,
    // inode, size and times are those it was read with, else read with
    // `buffer`). Every problem leaves the entry as it came (nothing known, not
    // present).
    void examine(IndexEntry& entry, bool fingerprint, std::span<std::byte> buffer) const;

private:
    struct Folder {
        std::once_flag opened;
        core::UniqueFd fd;
        bool missing = false; // not there at all (as opposed to refused)
    };
    // 22 characters may start a file ID: 0-9, a-f and A-F.
    static constexpr std::size_t id_characters = 22;

    bool examine_opened(IndexEntry& entry, bool fingerprint, std::span<std::byte> buffer) const;
    void examine_by_path(IndexEntry& entry, bool fingerprint, std::span<std::byte> buffer) const;
    void take(int fd, IndexEntry& entry, bool fingerprint, std::span<std::byte> buffer) const;
    bool examine_status(int folder, IndexEntry& entry, bool fingerprint) const;
    std::optional<ContentFingerprint> known(const StoredFileFacts& facts) const;
    std::optional<ContentFingerprint> read(
        int fd, const StoredFileFacts& facts, std::span<std::byte> buffer) const;
    const Folder& folder_of(std::string_view file_id) const;

    std::filesystem::path m_folder;
    IndexLoadOptions m_options;
    ComparisonCache* m_cache; // none: every fingerprint is read
    core::UniqueFd m_root;
    mutable std::array<Folder, id_characters * id_characters> m_folders;
};

// Whether `a` comes before `b` in index order.
bool precedes_in_index(const IndexEntry& a, const IndexEntry& b);

// The size of the buffer each reader reads stored files with.
inline constexpr std::size_t comparison_read_chunk_bytes = 131072;

} // namespace quarnel::analysis::comparison
