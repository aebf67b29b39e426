/*
 * The readers compare the stored type of a result column with the one asked for before they take
 * the value, so a mismatch becomes an error instead of a silent conversion. The optional text and
 * integer readers settle NULL first and leave the rest to the strict ones. The caller's statement
 * must stand on a row; table_columns prepares and steps its own.
 */
#include "core/sqlite_columns.h"

#include "core/utf8.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace quarnel::core {

namespace {

const char* kind_of(int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return "an integer";
    case SQLITE_FLOAT:
        return "a floating-point value";
    case SQLITE_TEXT:
        return "a text";
    case SQLITE_BLOB:
        return "a blob";
    default:
        return "NULL";
    }
}

// The std::unexpected converts to a Result of whatever value type, so this one function serves the
// integer, text and number readers.
std::unexpected<CommandError> mismatch(const Statement& row, int index, const char* expected)
{
    return fail(fmt::format("column {} holds {}, not {}", index, kind_of(row.column_type(index)), expected));
}

} // namespace

Result<std::int64_t> integer_column(const Statement& row, int index)
{
    if (row.column_type(index) != SQLITE_INTEGER) return mismatch(row, index, "an integer");
    return row.int64(index);
}

Result<std::string> text_column(const Statement& row, int index)
{
    if (row.column_type(index) != SQLITE_TEXT) return mismatch(row, index, "a text");
    auto text = row.text(index);
    if (!is_valid_utf8(text)) return fail(fmt::format("column {} is not valid UTF-8", index));
    return text;
}

Result<std::optional<std::string>> optional_text_column(const Statement& row, int index)
{
    if (row.is_null(index)) return std::optional<std::string>();
    return std::optional<std::string>(QZ_TRY(text_column(row, index)));
}

Result<std::optional<std::int64_t>> optional_integer_column(const Statement& row, int index)
{
    if (row.is_null(index)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(QZ_TRY(integer_column(row, index)));
}

Result<std::optional<double>> optional_number_column(const Statement& row, int index)
{
    switch (row.column_type(index)) {
    case SQLITE_NULL:
        return std::optional<double>();
    case SQLITE_INTEGER:
        // Doubles hold integers exactly up to 2^53; beyond that the value is rounded, so
        // 9007199254740993 comes out as 9007199254740992.
        return std::optional<double>(static_cast<double>(row.int64(index)));
    case SQLITE_FLOAT:
        return std::optional<double>(row.real(index));
    default:
        return mismatch(row, index, "a number");
    }
}

Result<ColumnSet> table_columns(sqlite3* db, std::string_view table)
{
    std::string name(table);
    std::erase(name, '"');
    auto statement = QZ_TRY(Statement::prepare(db, fmt::format("PRAGMA table_info(\"{}\")", name)));
    ColumnSet columns;
    while (true) {
        bool has_row = QZ_TRY(statement.step());
        if (!has_row) return columns;
        // In a table_info row, column 0 is the position and column 1 the name.
        columns.insert(statement.text(1));
    }
}

} // namespace quarnel::core
