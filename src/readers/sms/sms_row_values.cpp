/*
 * Takes single values out of the row a statement stands on, checking SQLite's storage class first
 * because a column may hold any type whatever its declaration. The read_ functions are strict and
 * return an error naming the column, which a caller can hand to warn_skipped_row. The date and
 * message text are lenient: a bad value there costs only that value, not the row.
 */
#include "readers/sms/sms_row_values.h"

#include "core/log.h"
#include "core/utf8.h"
#include "readers/sms/attributed_body.h"
#include "readers/sms/sms_database.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace quarnel::readers::sms {

namespace {

const char* storage_class_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return "INTEGER";
    case SQLITE_FLOAT:
        return "REAL";
    case SQLITE_TEXT:
        return "TEXT";
    case SQLITE_BLOB:
        return "BLOB";
    default:
        return "NULL";
    }
}

// A REAL in column 2 named date, for instance, gives "column 2 (date) holds REAL, not an integer".
std::unexpected<CommandError> wrong_type(const core::Statement& row, int column, const char* wanted)
{
    const char* name = sqlite3_column_name(row.get(), column);
    return fail(fmt::format("column {} ({}) holds {}, not {}", column, name ? name : "?",
        storage_class_name(row.column_type(column)), wanted));
}

} // namespace

Result<std::string> read_text(const core::Statement& row, int column)
{
    // Checked before reading, since SQLite's text access would convert a number to text instead of
    // failing.
    if (!row.is_text(column)) return wrong_type(row, column, "text");
    auto text = row.text(column);
    if (!core::is_valid_utf8(text)) {
        const char* name = sqlite3_column_name(row.get(), column);
        return fail(fmt::format("column {} ({}) is not valid UTF-8", column, name ? name : "?"));
    }
    return text;
}

Result<std::optional<std::string>> read_optional_text(const core::Statement& row, int column)
{
    // Only NULL counts as absent; a value of another type is still an error.
    if (row.is_null(column)) return std::optional<std::string>();
    return QZ_TRY(read_text(row, column));
}

Result<std::int64_t> read_integer(const core::Statement& row, int column)
{
    if (row.column_type(column) != SQLITE_INTEGER) return wrong_type(row, column, "an integer");
    return row.int64(column);
}

Result<std::optional<std::int64_t>> read_optional_integer(const core::Statement& row, int column)
{
    if (row.is_null(column)) return std::optional<std::int64_t>();
    return QZ_TRY(read_integer(row, column));
}

std::optional<std::int64_t> readable_date(const core::Statement& row, int column, std::string_view label)
{
    auto date = read_optional_integer(row, column);
    // `*date` is itself an optional, so NULL returns none here without a warning; only a wrong
    // type reaches the log.
    if (date) return *date;
    log::warn(log_target, "{}tarihi okunamadı: {}", label, date.error().text());
    return std::nullopt;
}

MessageText message_text(const core::Statement& row, int text_column, int body_column)
{
    if (row.is_text(text_column)) {
        auto text = row.text(text_column);
        // Invalid UTF-8 is repaired here, not refused as in read_text. Only an empty string falls
        // through to the archive; white space alone counts as decoded.
        if (!text.empty()) return { core::utf8_lossy(text), TextStatus::Decoded };
    }
    if (row.is_blob(body_column)) {
        if (auto text = attributed_body_text(row.blob(body_column)))
            return { std::move(*text), TextStatus::AttributedBodyFallback };
    }
    return {};
}

std::string service_or_sms(std::string service)
{
    // A service that is not blank is returned unchanged, without trimming.
    return core::is_blank(service) ? std::string("SMS") : std::move(service);
}

void warn_skipped_row(std::string_view label, std::size_t index, const CommandError& reason)
{
    // The number follows the label directly, so the label must bring its own trailing space.
    log::warn(log_target, "{}{} atlandı: {}", label, index, reason.text());
}

} // namespace quarnel::readers::sms
