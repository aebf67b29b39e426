#include "analysis/integrity/stored_files.h"

#include "core/ascii_text.h"
#include "core/binary_plist.h"
#include "core/plist.h"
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

std::optional<std::uint64_t> unsigned_integer(const core::PlistValue* value)
{
    if (!value) return std::nullopt;
    const auto* integer = value->as_integer();
    return integer ? integer->as_unsigned() : std::nullopt;
}

const core::PlistUid* uid_of(const core::PlistValue* value)
{
    return value ? std::get_if<core::PlistUid>(&value->storage()) : nullptr;
}

const core::PlistValue* archived_object(const core::PlistArray& objects, const core::PlistUid* uid)
{
    if (!uid || uid->value >= objects.size()) return nullptr;
    return &objects[static_cast<std::size_t>(uid->value)];
}

} // namespace

Result<InventoryReader> InventoryReader::open(sqlite3* index)
{
    auto rows = core::Statement::prepare(index, inventory_sql);
    if (!rows) return fail(fmt::format("Cannot read file inventory: {}", rows.error().text()));
    return InventoryReader(std::move(*rows));
}

Result<bool> InventoryReader::next(std::vector<InventoryRow>& batch, std::size_t max_rows)
{
    for (std::size_t taken = 0; taken < max_rows && !m_done; ++taken) {
        bool has_row = QZ_TRY(m_rows.step());
        if (!has_row) {
            m_done = true;
            break;
        }
        batch.push_back(QZ_TRY(decode_row(m_rows)));
    }
    return !batch.empty();
}

Result<void> read_file_inventory(
    sqlite3* index, std::size_t batch_rows, const std::function<void(std::vector<InventoryRow>&)>& consume)
{
    auto reader = QZ_TRY(InventoryReader::open(index));
    std::vector<InventoryRow> batch;
    for (;;) {
        batch.clear();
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

namespace {

// The same lookup read in place from a binary list, without building its
// tree (the parse dominated the audit of a large backup). Answers only where
// it is sure to agree with the parsed list: a small list that holds only
// kinds libplist reads back as they stand, with one key of each name looked
// up. None: ask the parser.
using Answer = std::optional<std::optional<std::uint64_t>>;

Answer size_in_binary_list(std::span<const unsigned char> metadata)
{
    std::string_view bytes(reinterpret_cast<const char*>(metadata.data()), metadata.size());
    if (!bytes.starts_with(core::binary_plist_magic) || bytes.size() > UINT32_MAX) return std::nullopt;
    auto list = core::BinaryPlist::open(bytes);
    if (!list || !list->plainly_readable()) return std::nullopt;
    const Answer no_size(std::in_place); // surely none
    auto unsigned_at = [&](std::uint64_t index) -> std::optional<std::uint64_t> {
        auto integer = list->integer(index);
        if (!integer || integer->negative) return std::nullopt;
        return integer->bits;
    };
    // The value of a key; none when several keys share its name (the parser keeps the last).
    bool ambiguous = false;
    auto value_of = [&](std::uint64_t dict, std::string_view key) -> std::optional<std::uint64_t> {
        auto match = list->find_in_dict(dict, key);
        if (!match || match->count == 0) return std::nullopt;
        if (match->count > 1) ambiguous = true;
        return match->value;
    };

    auto root = list->root();
    if (!list->find_in_dict(root, "Size")) return no_size; // no dictionary
    if (auto size = value_of(root, "Size")) {
        if (auto value = unsigned_at(*size); value && !ambiguous) return Answer(value);
    }
    auto objects = value_of(root, "$objects");
    auto top = value_of(root, "$top");
    if (ambiguous) return std::nullopt;
    if (!objects || !list->array_size(*objects) || !top || !list->find_in_dict(*top, "root")) return no_size;
    auto root_uid = value_of(*top, "root");
    if (ambiguous) return std::nullopt;
    auto file_ref = root_uid ? list->uid(*root_uid) : std::nullopt;
    auto file = file_ref ? list->array_element(*objects, *file_ref) : std::nullopt;
    if (!file) return no_size;
    auto size = value_of(*file, "Size");
    if (ambiguous) return std::nullopt;
    if (!size) return no_size;
    if (auto reference = list->uid(*size)) {
        auto element = list->array_element(*objects, *reference);
        return element ? Answer(unsigned_at(*element)) : no_size;
    }
    return Answer(unsigned_at(*size));
}

} // namespace

std::optional<std::uint64_t> recorded_file_size(std::span<const unsigned char> metadata)
{
    if (auto answer = size_in_binary_list(metadata)) return *answer;
    return parsed_recorded_file_size(metadata);
}

std::optional<std::uint64_t> parsed_recorded_file_size(std::span<const unsigned char> metadata)
{
    auto root = core::parse_property_list(metadata);
    if (!root) return std::nullopt;
    const auto* dict = root->as_dict();
    if (!dict) return std::nullopt;
    if (auto size = unsigned_integer(dict->find("Size"))) return size;

    const auto* objects_value = dict->find("$objects");
    const auto* objects = objects_value ? objects_value->as_array() : nullptr;
    const auto* top_value = dict->find("$top");
    const auto* top = top_value ? top_value->as_dict() : nullptr;
    if (!objects || !top) return std::nullopt;
    const auto* file = archived_object(*objects, uid_of(top->find("root")));
    const auto* file_dict = file ? file->as_dict() : nullptr;
    if (!file_dict) return std::nullopt;
    const auto* size = file_dict->find("Size");
    if (const auto* reference = uid_of(size)) return unsigned_integer(archived_object(*objects, reference));
    return unsigned_integer(size);
}

EntryResult<core::UniqueFd> FileStore::open(std::string_view file_id) const
{
    auto slot = [](char c) -> std::size_t {
        if (c >= '0' && c <= '9') return static_cast<std::size_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<std::size_t>(c - 'a' + 10);
        return static_cast<std::size_t>(c - 'A' + 16);
    };
    std::string name(file_id);
    auto& folder = m_folders[slot(file_id[0]) * id_characters + slot(file_id[1])];
    std::call_once(folder.opened, [&] { folder.fd = m_root.open_folder(file_id.substr(0, 2)); });
    if (folder.fd) {
        auto nested = BackupRoot::open_file_at(folder.fd->get(), name);
        if (nested || nested.error() != EntryStatus::Missing) return nested;
    } else if (folder.fd.error() != EntryStatus::Missing) {
        return std::unexpected(folder.fd.error());
    }
    return BackupRoot::open_file_at(m_root.fd(), name);
}

} // namespace quarnel::analysis::integrity
