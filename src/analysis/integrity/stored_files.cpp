/*
 * Turns the regular-file rows of a backup's index into typed records and finds the stored file
 * behind an ID. A statement is prepared once and stepped through in batches, each handed to a
 * callback that may empty it. If a step meets a value over SQLite's length limit, the values are
 * cut and the scan is replayed once up to where it stood. The lookup side keeps one lazily opened
 * folder for each two-character prefix and shares it between threads.
 */
#include "analysis/integrity/stored_files.h"

#include "core/ascii_text.h"
#include "core/sqlite.h"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <sqlite3.h>
#include <string_view>

namespace quarnel::analysis::integrity {

namespace {

constexpr std::string_view inventory_sql
    = "SELECT fileID, domain, relativePath, file FROM Files WHERE flags = 1";
// Indexed by result column, so the order must match the SELECT list above and the column numbers
// in decode_row.
constexpr std::string_view inventory_columns[] = { "fileID", "domain", "relativePath", "file" };

std::string_view column_type_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return "Integer";
    case SQLITE_FLOAT:
        return "Real";
    case SQLITE_TEXT:
        return "Text";
    case SQLITE_BLOB:
        return "Blob";
    default:
        return "Null";
    }
}

std::unexpected<CommandError> wrong_type(const core::Statement& rows, int column)
{
    // A NULL domain, for example, reads "Invalid column type Null at index: 1, name: domain".
    return fail(fmt::format("Invalid column type {} at index: {}, name: {}",
        column_type_name(rows.column_type(column)), column, inventory_columns[column]));
}

Result<InventoryRow> decode_row(const core::Statement& rows)
{
    InventoryRow row;
    std::string* texts[] = { &row.file_id, &row.domain, &row.relative_path };
    for (int column = 0; column < 3; ++column) {
        if (!rows.is_text(column)) return wrong_type(rows, column);
        *texts[column] = rows.text(column);
    }
    if (rows.is_blob(3)) {
        auto blob = rows.blob(3);
        row.metadata.emplace(blob.begin(), blob.end());
    } else if (!rows.is_null(3)) {
        return wrong_type(rows, 3);
    }
    return row;
}

} // namespace

Result<InventoryReader> InventoryReader::open(sqlite3* index)
{
    auto rows = core::Statement::prepare(index, inventory_sql);
    if (!rows) return fail(fmt::format("Cannot read file inventory: {}", rows.error().text()));
    return InventoryReader(std::move(*rows));
}

Result<bool> InventoryReader::resume_cut()
{
    // One retry per reader: a second oversized failure is reported to the caller instead of
    // looping.
    if (m_cut) return false;
    m_cut = true;
    auto cut = core::cut_oversized_values(m_rows.db(), "Files");
    if (!cut || *cut == 0) return false;
    // The table's scan reads its rows in the same order through the view.
    m_rows.reset();
    // Steps over the rows already handed out without decoding them. With m_given at 500, the next
    // step in next() yields row 501.
    for (std::uint64_t passed = 0; passed < m_given; ++passed)
        if (!QZ_TRY(m_rows.step())) m_done = true;
    return true;
}

Result<bool> InventoryReader::next(std::vector<InventoryRow>& batch, std::size_t max_rows)
{
    for (std::size_t taken = 0; taken < max_rows && !m_done;) {
        auto has_row = m_rows.step();
        if (!has_row) {
            if (!core::is_oversized_value_failure(has_row.error()) || !QZ_TRY(resume_cut()))
                return fail(core::coded_oversized_failure(std::move(has_row).error(), "Manifest.db"));
            continue;
        }
        if (!*has_row) {
            m_done = true;
            break;
        }
        // Counted only after decoding succeeds, so m_given equals the number of rows appended so
        // far.
        batch.push_back(QZ_TRY(decode_row(m_rows)));
        ++m_given;
        ++taken;
    }
    // Looks at the whole batch, so false marks the end only if the caller passed the batch in
    // empty.
    return !batch.empty();
}

Result<void> read_file_inventory(
    sqlite3* index, std::size_t batch_rows, const std::function<void(std::vector<InventoryRow>&)>& consume)
{
    auto reader = QZ_TRY(InventoryReader::open(index));
    std::vector<InventoryRow> batch;
    for (;;) {
        batch.clear();
        // A batch size of 0 becomes 1; with 0 the reader would take no row and the loop would end
        // as if the table were empty. A failure here returns before consume, so rows decoded
        // earlier in the same batch are dropped.
        bool more = QZ_TRY(reader.next(batch, std::max<std::size_t>(batch_rows, 1)));
        if (!more) return {};
        consume(batch);
    }
}

bool is_file_id(std::string_view file_id)
{
    if (file_id.size() != 40) return false;
    for (char c : file_id)
        if (!core::is_ascii_hex_digit(c)) return false;
    return true;
}

EntryResult<core::UniqueFd> FileStore::open(std::string_view file_id) const
{
    // Lower and upper case get separate slots, because "ab" and "AB" can be two folders. For "aB"
    // the index is 10 * 22 + 17 = 237, and the highest, "FF", is 483. Any other character would
    // index outside the array, hence the is_file_id precondition.
    auto slot = [](char c) -> std::size_t {
        if (c >= '0' && c <= '9') return static_cast<std::size_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<std::size_t>(c - 'a' + 10);
        return static_cast<std::size_t>(c - 'A' + 16);
    };
    std::string name(file_id);
    auto& folder = m_folders[slot(file_id[0]) * id_characters + slot(file_id[1])];
    // The outcome is kept even when it is an error, so a prefix folder found Missing is not looked
    // for again by this store.
    std::call_once(folder.opened, [&] { folder.fd = m_root.open_folder(file_id.substr(0, 2)); });
    if (folder.fd) {
        auto nested = BackupRoot::open_file_at(folder.fd->get(), name);
        // Only Missing falls through to the flat layout; an Invalid or Unreadable entry is
        // reported rather than hidden by a flat file of the same name.
        if (nested || nested.error() != EntryStatus::Missing) return nested;
    } else if (folder.fd.error() != EntryStatus::Missing) {
        return std::unexpected(folder.fd.error());
    }
    return BackupRoot::open_file_at(m_root.fd(), name);
}

} // namespace quarnel::analysis::integrity
