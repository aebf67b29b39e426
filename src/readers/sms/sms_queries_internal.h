// The readers' statements, for the benchmarks that measure the readers
// against SQLite running the same statement alone.
#pragma once

#include "readers/sms/sms_database.h"

#include <string>

namespace quarnel::readers::sms::detail {

// The conversation list's statement for this database (no parameters).
std::string conversations_sql(sqlite3* db, const ColumnSet& message_columns);
// The message statement (?1 the conversation identifier).
std::string messages_sql(const ColumnSet& message_columns);
// The same rows without their order, as the windows' positions read them.
std::string messages_unordered_sql(const ColumnSet& message_columns);
// The same columns of one message by its ROWID (?1).
std::string message_by_key_sql(const ColumnSet& message_columns);

} // namespace quarnel::readers::sms::detail
