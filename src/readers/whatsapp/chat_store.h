// The WhatsApp chat store of a backup, "ChatStorage.sqlite": which account's
// store a command reads, how it is opened and checked, and WhatsApp's dates.
//
// The standard app (WhatsApp Messenger) and the business app (WhatsApp
// Business) each keep their store in their app group container and, on older
// devices, in their app container. A request for one account reads only that
// account's containers, matched by their exact domain names: the business
// app's identifier begins with the standard app's, so a match on a fragment
// would show a business-only backup's chats as the standard account's too.
// A request without an account reads whichever store it finds first.
//
// Everything here blocks on the file system (and, for an unlocked encrypted
// backup, on decrypting the store); call it on a command worker, never on the
// main thread. Nothing is cached: each call opens the store afresh, and the
// handle it returns is the caller's.
#pragma once

#include "backup/format/backup_sqlite.h"
#include "backup/format/opened_backup.h"
#include "backup/raw/chat_storage_file.h"
#include "core/result.h"
#include "core/sqlite.h"
#include "core/sqlite_columns.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quarnel::readers::whatsapp {

// The WhatsApp readers' log target.
inline constexpr std::string_view log_target = "quarnel_lib::whatsapp";

// Which account a command asks for, and where its store lies, are
// backup::raw's (chat_storage_file.h: the account parser, the candidate
// domains and the store's lookup), which the pruning of raw backups shares.
using backup::raw::WhatsAppAccountType;

// Opens the account's "ChatStorage.sqlite" read-only: the first candidate
// that opens wins. Fails with the text of the last candidate tried ("SQLite
// dosyası bulunamadı: ChatStorage.sqlite" in a backup without the store, or
// the other texts of open_backup_sqlite).
Result<backup::format::BackupSqliteHandle> open_whatsapp_chat_storage(
    const backup::format::OpenedBackup& backup, WhatsAppAccountType account);

// A table's column names as PRAGMA table_info gives them, compared exactly.
using core::ColumnSet;

// The columns of `table` ('"' removed from the name), when it has every one
// of `required`. Fails with "WhatsApp şeması okunamadı: {}" (SQLite's text)
// or "WhatsApp şeması desteklenmiyor; eksik sütunlar: {}" (the missing names
// in the order given, joined with ", "; a table that does not exist misses
// them all); both STORE_UNREADABLE with the store "whatsapp".
Result<ColumnSet> require_whatsapp_columns(
    sqlite3* db, std::string_view table, std::initializer_list<std::string_view> required);

// Runs `read` on the store; where it fails on a value over the length limit
// (a message of 65 MiB), every such value of the store's tables is read cut
// and marked instead, and `read` runs once more: the value costs itself
// alone, never the chat or the store.
template<typename Read> auto read_whatsapp_store(sqlite3* store, Read&& read) -> decltype(read())
{
    return core::read_cutting_oversized_values(
        store, { "ZWAMESSAGE", "ZWACHATSESSION", "ZWAGROUPMEMBER", "ZWAMEDIAITEM" }, read);
}

// A WhatsApp date (seconds since 2001-01-01 UTC) as Unix milliseconds,
// truncated toward zero, saturating at the limits; NaN gives 0.
std::int64_t whatsapp_date_to_unix_ms(double seconds);

// The WhatsApp date of a result column: none for NULL, and none (logged) for
// a value that is not a number, so that one bad date loses only itself.
std::optional<double> readable_whatsapp_date(const core::Statement& row, int column);

// "%Y-%m-%d %H:%M:%S UTC" of a WhatsApp date, the fraction of a second
// dropped; "Unknown" without a date or outside the years 0 to 9999.
std::string format_whatsapp_date(std::optional<double> seconds);
// The same text written at the end of `out`: once per message of a list.
void append_whatsapp_date(std::string& out, std::optional<double> seconds);

} // namespace quarnel::readers::whatsapp
