// The Messages database of a backup ("sms.db": SMS, MMS and iMessage) and the
// pieces every reader of it shares: opening it, and the schema probe and
// check that decide which optional columns a query may use.
//
// Every reader opens the database afresh for its call, only reads, and drops
// the handle (and with it any private copy) before it returns; nothing is
// cached between calls. Functions that open or query block on the file
// system: call them on a command worker or the blocking pool, never on the
// main thread. Any number may run at once; they share nothing.
#pragma once

#include "backup/format/backup_sqlite.h"
#include "backup/format/opened_backup.h"
#include "core/result.h"

#include <array>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::readers::sms {

// The log target of the Messages readers.
inline constexpr std::string_view log_target = "quarnel_lib::sms";

// The answer for a backup that holds no database (none listed, or its file
// missing); the command gives it also for an encrypted backup that is not
// unlocked.
inline constexpr std::string_view database_not_found_text
    = "Bu yedekte Mesajlar veritabanı (sms.db) bulunamadı.";

// The names of a table's columns, as PRAGMA table_info reports them
// (compared exactly, case-sensitive).
using ColumnSet = std::set<std::string, std::less<>>;

// The columns each reader needs before any query runs, in the order a
// failure names them.
inline constexpr std::array<std::string_view, 1> chat_required_columns { "chat_identifier" };
inline constexpr std::array<std::string_view, 4> message_required_columns { "text", "date", "is_from_me",
    "service" };
inline constexpr std::array<std::string_view, 2> chat_message_join_required_columns { "message_id",
    "chat_id" };

// Opens "Library/SMS/sms.db" of a domain containing "HomeDomain", else of one
// containing "SMS" (ASCII case ignored, shortest domain first), read-only.
// Fails with database_not_found_text when neither holds it, otherwise with
// the first other failure as open_backup_sqlite words it (a copy that
// failed, a file that cannot be opened).
Result<backup::format::BackupSqliteHandle> open_sms_db(const backup::format::OpenedBackup& backup);

// The column set of `table` (double quotes in the name are dropped before it
// is quoted). A table that does not exist gives the empty set. Fails with
// "SMS şeması okunamadı: " and SQLite's text. This and the next fail as
// STORE_UNREADABLE with the store "sms".
Result<ColumnSet> sms_table_columns(sqlite3* db, std::string_view table);

// The column set of `table` when it holds every name of `required`. Fails
// with the texts of sms_table_columns, or with "SMS şeması desteklenmiyor; "
// TABLE " tablosunda eksik sütunlar: " and the missing names, in the order
// given, joined by ", ".
Result<ColumnSet> require_sms_columns(
    sqlite3* db, std::string_view table, std::span<const std::string_view> required);

// Checks chat, message and chat_message_join in the order `tables` lists
// them (each with its required columns) and returns the column set of
// message. Fails with the first failure of require_sms_columns.
enum class SmsTable { Chat, Message, ChatMessageJoin };
Result<ColumnSet> require_sms_schema(sqlite3* db, std::span<const SmsTable> tables);

} // namespace quarnel::readers::sms
