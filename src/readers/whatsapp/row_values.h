// Reading a result column with the type a reader expects, strictly: an
// integer must be stored as an integer, a text as valid UTF-8 text. A value of
// another type fails the row, so a reader can skip it and go on.
#pragma once

#include "core/result.h"
#include "core/sqlite.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::readers::whatsapp::detail {

// Fail with "column {index} holds {kind}, not {expected}", the kinds being
// "an integer", "a floating-point value", "a text", "a blob" and "NULL"; a
// text that is not UTF-8 fails with "column {index} is not valid UTF-8".
Result<std::int64_t> integer_column(const core::Statement& row, int index);
Result<std::string> text_column(const core::Statement& row, int index);
// NULL gives none.
Result<std::optional<std::string>> optional_text_column(const core::Statement& row, int index);
// An integer or a floating-point value; NULL gives none.
Result<std::optional<double>> optional_number_column(const core::Statement& row, int index);

} // namespace quarnel::readers::whatsapp::detail
