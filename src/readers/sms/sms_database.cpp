/*
 * Opens the Messages database and checks its tables before a reader composes a query.
 * require_sms_schema runs require_sms_columns for each table asked for, which in turn probes the
 * table with sms_table_columns. The first failure stops the check and goes back to the caller.
 */
#include "readers/sms/sms_database.h"

#include "core/sqlite.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <vector>

namespace quarnel::readers::sms {

namespace format = backup::format;

namespace {

constexpr std::string_view sms_relative_path = "Library/SMS/sms.db";
// The home domain holds the database on every device; some tools that
// re-pack backups file it under a domain of its own.
constexpr std::array<std::string_view, 2> sms_domains { "HomeDomain", "SMS" };

} // namespace

Result<format::BackupSqliteHandle> open_sms_db(const format::OpenedBackup& backup)
{
    return format::open_backup_sqlite_of(
        backup, sms_domains, sms_relative_path, database_not_found_text, "sms");
}

Result<ColumnSet> sms_table_columns(sqlite3* db, std::string_view table)
{
    std::string name;
    for (char c : table)
        if (c != '"') name += c;
    auto failed = [](const CommandError& error) {
        return fail_as(
            ErrorCode::StoreUnreadable, "SMS şeması okunamadı: " + error.text(), { { "store", "sms" } });
    };
    auto statement = core::Statement::prepare(db, fmt::format("PRAGMA table_info(\"{}\")", name));
    if (!statement) return failed(statement.error());
    ColumnSet columns;
    while (true) {
        auto row = statement->step();
        // A partial set is not returned, as the columns not yet read would look missing.
        if (!row) return failed(row.error());
        if (!*row) break;
        // Column 1 of a table_info row is the column's name.
        columns.insert(statement->text(1));
    }
    return columns;
}

Result<ColumnSet> require_sms_columns(
    sqlite3* db, std::string_view table, std::span<const std::string_view> required)
{
    auto columns = QZ_TRY(sms_table_columns(db, table));
    // All missing names are gathered before failing. A message table with only text and date
    // reports "is_from_me, service"; a table that does not exist reports every required name.
    std::vector<std::string_view> missing;
    for (auto name : required)
        if (!columns.contains(name)) missing.push_back(name);
    if (!missing.empty())
        return fail_as(ErrorCode::StoreUnreadable,
            fmt::format("SMS şeması desteklenmiyor; {} tablosunda eksik sütunlar: {}", table,
                fmt::join(missing, ", ")),
            { { "store", "sms" } });
    return columns;
}

Result<ColumnSet> require_sms_schema(sqlite3* db, std::span<const SmsTable> tables)
{
    // Stays empty unless `tables` includes SmsTable::Message, so callers that choose optional
    // message columns must list it.
    ColumnSet message_columns;
    for (auto table : tables) {
        switch (table) {
        case SmsTable::Chat:
            // Only the check matters here; the column set is dropped.
            QZ_TRY(require_sms_columns(db, "chat", chat_required_columns));
            break;
        case SmsTable::Message:
            message_columns = QZ_TRY(require_sms_columns(db, "message", message_required_columns));
            break;
        case SmsTable::ChatMessageJoin:
            QZ_TRY(require_sms_columns(db, "chat_message_join", chat_message_join_required_columns));
            break;
        }
    }
    return message_columns;
}

} // namespace quarnel::readers::sms
