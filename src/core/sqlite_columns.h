// Reading a result column with the type a reader expects, strictly: an
// integer must be stored as an integer, a text as valid UTF-8 text. A value of
// another type fails the row, so a reader can skip it and go on. And the
// column names of a table, for readers that adapt their queries to the
// schema at hand.
#pragma once

#include "core/handles.h"
#include "core/result.h"
#include "core/sqlite.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quarnel::core {

// Fail with "column {index} holds {kind}, not {expected}", the kinds being
// "an integer", "a floating-point value", "a text", "a blob" and "NULL"; a
// text that is not UTF-8 fails with "column {index} is not valid UTF-8".
Result<std::int64_t> integer_column(const Statement& row, int index);
Result<std::string> text_column(const Statement& row, int index);
// NULL gives none.
Result<std::optional<std::string>> optional_text_column(const Statement& row, int index);
Result<std::optional<std::int64_t>> optional_integer_column(const Statement& row, int index);
// An integer or a floating-point value; NULL gives none.
Result<std::optional<double>> optional_number_column(const Statement& row, int index);

using ColumnSet = std::set<std::string, std::less<>>;

// The column names of `table` by PRAGMA table_info, with '"' removed from the
// name; a table that does not exist has none. Fails with SQLite's text.
Result<ColumnSet> table_columns(sqlite3* db, std::string_view table);

} // namespace quarnel::core
