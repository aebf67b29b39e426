// Reading the values of a Messages query's row the way the readers need
// them: a column of the wrong storage class, or text that is not UTF-8, is a
// failure that skips the row (with the text the warning shows), never a
// value made up from it. Pure functions over a stepped statement; the
// thread of the statement.
#pragma once

#include "core/result.h"
#include "core/sqlite.h"
#include "readers/sms/sms_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::readers::sms {

// TEXT holding UTF-8; anything else (NULL included) fails with "column N
// (NAME) holds TYPE, not text" or "column N (NAME) is not valid UTF-8".
Result<std::string> read_text(const core::Statement& row, int column);
// NULL gives none; otherwise as read_text.
Result<std::optional<std::string>> read_optional_text(const core::Statement& row, int column);
// INTEGER; anything else (NULL included) fails with "column N (NAME) holds
// TYPE, not an integer".
Result<std::int64_t> read_integer(const core::Statement& row, int column);
// NULL gives none; otherwise as read_integer.
Result<std::optional<std::int64_t>> read_optional_integer(const core::Statement& row, int column);

// The text of a message from its `text` column (TEXT of at least one byte,
// invalid UTF-8 replaced) or else its `attributedBody` (a BLOB); never fails.
struct MessageText {
    std::optional<std::string> text;
    TextStatus status = TextStatus::Empty;
};
MessageText message_text(const core::Statement& row, int text_column, int body_column);

// The service to show: "SMS" in place of a blank one.
std::string service_or_sms(std::string service);

// The raw date of a column: none for NULL, and none (with the warning LABEL
// "tarihi okunamadı: " REASON) for a value that is not an integer, so that one
// bad date loses only itself.
std::optional<std::int64_t> readable_date(const core::Statement& row, int column, std::string_view label);

// The warning of a row that is left out: LABEL INDEX " atlandı: " REASON,
// at warning level under the Messages target.
void warn_skipped_row(std::string_view label, std::size_t index, const CommandError& reason);

} // namespace quarnel::readers::sms
