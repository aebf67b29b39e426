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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace quarnel::analysis::integrity {

// One row of the index that records a regular file.
struct InventoryRow {
    std::string file_id;
    std::string domain;
    std::string relative_path;
    std::optional<std::vector<unsigned char>> metadata; // the `file` blob; none for NULL
};

// Runs "SELECT fileID, domain, relativePath, file FROM Files WHERE flags = 1"
// in the order the database gives the rows and hands them to `consume` in
// batches of at most `batch_rows` (the batch may be moved from). Fails with
// "Cannot read file inventory: {}" (the statement does not prepare),
// SQLite's text for a failed step, and "Invalid column type {type} at index:
// {i}, name: {column}" for a NULL or non-text ID, domain or path, or a `file`
// that is neither NULL nor a blob; rows handed on before a failure stay
// handed on.
Result<void> read_file_inventory(
    sqlite3* index, std::size_t batch_rows, const std::function<void(std::vector<InventoryRow>&)>& consume);

// Exactly 40 characters, each 0-9, a-f or A-F.
bool is_file_id(std::string_view file_id);

// The size a row's metadata records: `Size` of a property-list dictionary,
// or of the object that a keyed archive's "$top" "root" UID names (an integer
// or a UID of one), when it lies in 0..2^64-1. None for any other shape, an
// index out of range, a negative size or bytes that are no property list.
std::optional<std::uint64_t> recorded_file_size(std::span<const unsigned char> metadata);

// The stored file of a valid file ID, opened as BackupRoot::open_file does:
// "xx/<ID>", and "<ID>" when the first is Missing.
EntryResult<core::UniqueFd> open_stored_file(const BackupRoot& root, std::string_view file_id);

} // namespace quarnel::analysis::integrity
