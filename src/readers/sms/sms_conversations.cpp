#include "readers/sms/sms_conversations.h"

#include "backup/format/backup_sqlite.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "readers/sms/sms_database.h"
#include "readers/sms/sms_queries_internal.h"
#include "readers/sms/sms_row_values.h"
#include "readers/sms/sms_time.h"

#include <algorithm>
#include <fmt/format.h>

namespace quarnel::readers::sms {

namespace {

constexpr SmsTable conversation_tables[] = { SmsTable::Chat, SmsTable::Message, SmsTable::ChatMessageJoin };
constexpr std::string_view skipped_label = "SMS konuşma satırı ";

// The newest message of the conversation `c`: the same join and order in
// each of the select list's subqueries.
constexpr std::string_view newest_of_chat
    = " FROM message m JOIN chat_message_join cmj ON cmj.message_id = m.ROWID WHERE cmj.chat_id = c.ROWID "
      "ORDER BY m.date DESC LIMIT 1)";

bool has_table(sqlite3* db, std::string_view name)
{
    // A failure of this probe only means the optional table is not used.
    auto probe = core::Statement::prepare(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
    if (!probe || !probe->bind(1, name)) return false;
    auto row = probe->step();
    return row && *row;
}

Result<SmsConversation> read_conversation(const core::Statement& row)
{
    SmsConversation conversation;
    conversation.chat_identifier = QZ_TRY(read_text(row, 1));
    auto display_name = QZ_TRY(read_optional_text(row, 2));
    auto service = QZ_TRY(read_text(row, 3));
    auto handle_count = read_integer(row, 4);
    conversation.is_group = handle_count && *handle_count > 1;
    if (auto last_text = message_text(row, 5, 6).text)
        conversation.last_message_text
            = core::cut_to_code_points(std::move(*last_text), core::list_preview_code_points);
    auto last_date = readable_date(row, 7, skipped_label);
    conversation.message_count = QZ_TRY(read_integer(row, 8));
    conversation.unread_count = QZ_TRY(read_integer(row, 9));

    if (display_name && !core::is_blank(*display_name)) conversation.display_name = std::move(display_name);
    conversation.service = service_or_sms(std::move(service));
    if (last_date) conversation.last_message_date = sms_date_to_unix_ms(*last_date);
    conversation.last_message_date_formatted = format_sms_date(last_date);
    return conversation;
}

} // namespace

namespace detail {

std::string conversations_sql(sqlite3* db, const ColumnSet& message_columns)
{
    std::string participants = has_table(db, "chat_handle_join")
        ? "(SELECT COUNT(*) FROM chat_handle_join chj WHERE chj.chat_id = c.ROWID) as handle_count"
        : "0 as handle_count";
    std::string rich_text
        = message_columns.contains("attributedBody") ? "n.attributedBody as last_ab" : "NULL as last_ab";
    std::string_view unread = message_columns.contains("is_read") ? "AND m.is_read = 0 AND m.is_from_me = 0"
                                                                  : "AND m.is_from_me = 0";
    // The newest message of each conversation is found once, by its ROWID,
    // and its text, archive and date read from that row: the same row each
    // of three subqueries of one join and order would find, for a third of
    // the reading (the long conversations' reading is most of the list's).
    return fmt::format("SELECT c.ROWID, c.chat_identifier, c.display_name, COALESCE(c.service_name, ''), "
                       "{}, substr(n.text, 1, {}) as last_text, {}, n.date as last_date, "
                       "(SELECT COUNT(*) FROM chat_message_join cmj WHERE cmj.chat_id = c.ROWID) as "
                       "message_count, (SELECT COUNT(*) FROM message m JOIN chat_message_join cmj ON "
                       "cmj.message_id = m.ROWID WHERE cmj.chat_id = c.ROWID {}) as unread_count "
                       "FROM (SELECT c.*, (SELECT m.ROWID{} AS newest FROM chat c "
                       "WHERE c.chat_identifier IS NOT NULL AND c.chat_identifier != '') c "
                       "LEFT JOIN message n ON n.ROWID = c.newest "
                       "ORDER BY last_date DESC",
        participants, core::list_preview_code_points + 1, rich_text, unread, newest_of_chat);
}

} // namespace detail

Result<std::vector<SmsConversation>> read_sms_conversations(sqlite3* db)
{
    auto message_columns = QZ_TRY(require_sms_schema(db, conversation_tables));
    auto statement = core::Statement::prepare(db, detail::conversations_sql(db, message_columns));
    if (!statement)
        return backup::format::fail_store_read("Sorgu hazırlanamadı: " + statement.error().text(), "sms");

    std::vector<SmsConversation> conversations;
    for (std::size_t index = 0;; ++index) {
        auto row = statement->step();
        if (!row) return backup::format::fail_store_read("Sorgu başarısız: " + row.error().text(), "sms");
        if (!*row) break;
        auto conversation = read_conversation(*statement);
        if (!conversation) {
            warn_skipped_row(skipped_label, index, conversation.error());
            continue;
        }
        conversations.push_back(std::move(*conversation));
    }
    // SQLite sorts a date stored as text or a blob above every number; a
    // conversation whose date could not be read is undated, and undated ones
    // go last, in the database's order.
    std::stable_partition(conversations.begin(), conversations.end(),
        [](const SmsConversation& conversation) { return conversation.last_message_date.has_value(); });
    return conversations;
}

Result<std::vector<SmsConversation>> read_sms_conversations(const backup::format::OpenedBackup& backup)
{
    auto handle = QZ_TRY(open_sms_db(backup));
    return read_sms_conversations(handle.db());
}

} // namespace quarnel::readers::sms
