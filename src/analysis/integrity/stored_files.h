// The files an index records and where their content lies: the rows of
// `Files` with flags 1 read in batches, the checks of a row's file ID and
// relative path, the size its metadata records, and the stored file opened in
// the hashed layout (the sub-folder named by the ID's first two characters)
// or, when that holds none, in the flat one (directly in the folder). Plain
// reads of a plain backup folder, never a write. Any thread; an index
// connection is used by one thread at a time.
#pragma once

#include "analysis/integrity/backup_entry.h"
#include "core/result.h"
#include "core/sqlite.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::analysis::integrity {

// One row of the index that records a regular file.
struct InventoryRow {
    std::string file_id;
    std::string domain;
    std::string relative_path;
    std::optional<std::vector<unsigned char>> metadata; // the `file` blob; none for NULL
};

// The rows of "SELECT fileID, domain, relativePath, file FROM Files WHERE
// flags = 1", in the order the database gives them, a batch at a time. Used
// by one thread at a time; the connection must outlive it.
class InventoryReader {
public:
    // Fails with "Cannot read file inventory: {}" (the statement does not
    // prepare: no Files table, a column missing).
    static Result<InventoryReader> open(sqlite3* index);

    // Appends up to `max_rows` rows to `batch`; false once every row has been
    // given. Fails with SQLite's text for a failed step and "Invalid column
    // type {type} at index: {i}, name: {column}" for a NULL or non-text ID,
    // domain or path, or a `file` that is neither NULL nor a blob.
    Result<bool> next(std::vector<InventoryRow>& batch, std::size_t max_rows);

private:
    explicit InventoryReader(core::Statement rows)
        : m_rows(std::move(rows))
    {
    }
    // A step that failed on a value over the length limit: the values are
    // cut (core::cut_oversized_values) and the rows read again past the
    // `m_given` already given, once. False where nothing could be cut.
    Result<bool> resume_cut();

    core::Statement m_rows;
    std::uint64_t m_given = 0;
    bool m_cut = false;
    bool m_done = false;
};

// Every row through an InventoryReader, handed to `consume` in batches of at
// most `batch_rows` (the batch may be moved from); the same failures. Rows
// handed on before a failure stay handed on.
Result<void> read_file_inventory(
    sqlite3* index, std::size_t batch_rows, const std::function<void(std::vector<InventoryRow>&)>& consume);

// Exactly 40 characters, each 0-9, a-f or A-F.
bool is_file_id(std::string_view file_id);

// The file store of a backup folder: where the stored file of a file ID
// lies, in the hashed layout ("xx/<ID>") or, when that is Missing, the flat
// one ("<ID>"), opened as BackupRoot::open_file does. Each store folder is
// opened once, on first use, and held; so a folder swapped for a link later
// changes nothing. Any number of threads may use one store at once; the root
// must outlive it.
class FileStore {
public:
    explicit FileStore(const BackupRoot& root)
        : m_root(root)
    {
    }

    // The stored file of a file ID that passes is_file_id.
    EntryResult<core::UniqueFd> open(std::string_view file_id) const;

private:
    struct Folder {
        std::once_flag opened;
        EntryResult<core::UniqueFd> fd;
    };
    // 22 characters may start a file ID: 0-9, a-f and A-F.
    static constexpr std::size_t id_characters = 22;

    const BackupRoot& m_root;
    mutable std::array<Folder, id_characters * id_characters> m_folders;
};

} // namespace quarnel::analysis::integrity
