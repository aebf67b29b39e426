/*
 * Every reader checks the column's storage class before it fetches the value, because SQLite's own
 * accessors convert silently: the text 'abc' read as an integer gives 0. A wrong class ends in
 * mismatch, which words the error from the class found; the optional readers let NULL through
 * first and then apply the same strictness.
 */
#include "readers/whatsapp/row_values.h"

#include "core/utf8.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace quarnel::readers::whatsapp::detail {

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
        // SQLite has five storage classes, so what is left here is SQLITE_NULL.
        return "NULL";
    }
}

std::unexpected<CommandError> mismatch(const core::Statement& row, int index, const char* expected)
{
    return fail(fmt::format("column {} holds {}, not {}", index, kind_of(row.column_type(index)), expected));
}

} // namespace

Result<std::int64_t> integer_column(const core::Statement& row, int index)
{
    if (row.column_type(index) != SQLITE_INTEGER) return mismatch(row, index, "an integer");
    return row.int64(index);
}

Result<std::string> text_column(const core::Statement& row, int index)
{
    if (row.column_type(index) != SQLITE_TEXT) return mismatch(row, index, "a text");
    auto text = row.text(index);
    // SQLite stores text without checking its encoding, so the right storage class alone does not
    // prove valid UTF-8.
    if (!core::is_valid_utf8(text)) return fail(fmt::format("column {} is not valid UTF-8", index));
    return text;
}

Result<std::optional<std::string>> optional_text_column(const core::Statement& row, int index)
{
    if (row.is_null(index)) return std::optional<std::string>();
    return std::optional<std::string>(QZ_TRY(text_column(row, index)));
}

Result<std::optional<double>> optional_number_column(const core::Statement& row, int index)
{
    switch (row.column_type(index)) {
    case SQLITE_NULL:
        return std::optional<double>();
    case SQLITE_INTEGER:
        // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
        return std::optional<double>(static_cast<double>(row.int64(index)));
    case SQLITE_FLOAT:
        return std::optional<double>(row.real(index));
    default:
        return mismatch(row, index, "a number");
    }
}

} // namespace quarnel::readers::whatsapp::detail
