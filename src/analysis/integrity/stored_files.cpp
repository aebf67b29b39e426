#include "analysis/integrity/stored_files.h"

#include "core/ascii_text.h"
#include "core/plist.h"
#include "core/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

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

Result<void> read_file_inventory(
    sqlite3* index, std::size_t batch_rows, const std::function<void(std::vector<InventoryRow>&)>& consume)
{
    auto rows = core::Statement::prepare(index, inventory_sql);
    if (!rows) return fail(fmt::format("Cannot read file inventory: {}", rows.error().text()));
    std::vector<InventoryRow> batch;
    batch.reserve(batch_rows);
    for (;;) {
        bool has_row = QZ_TRY(rows->step());
        if (!has_row) break;
        batch.push_back(QZ_TRY(decode_row(*rows)));
        if (batch.size() >= batch_rows) {
            consume(batch);
            batch.clear();
        }
    }
    if (!batch.empty()) consume(batch);
    return {};
}

bool is_file_id(std::string_view file_id)
{
    if (file_id.size() != 40) return false;
    for (char c : file_id)
        if (!core::is_ascii_hex_digit(c)) return false;
    return true;
}

std::optional<std::uint64_t> recorded_file_size(std::span<const unsigned char> metadata)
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

EntryResult<core::UniqueFd> open_stored_file(const BackupRoot& root, std::string_view file_id)
{
    auto nested = root.open_file(fmt::format("{}/{}", file_id.substr(0, 2), file_id));
    if (nested || nested.error() != EntryStatus::Missing) return nested;
    return root.open_file(file_id);
}

} // namespace quarnel::analysis::integrity
