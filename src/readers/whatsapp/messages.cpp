#include "readers/whatsapp/messages.h"

#include "core/log.h"
#include "core/sqlite.h"
#include "core/sqlite_columns.h"

#include <fmt/format.h>

namespace quarnel::readers::whatsapp {

namespace {

// In a group, ZFROMJID of an incoming message holds the group's own JID: the
// sender is the message's member row. Stores without member rows (or without
// the link) fall back to ZFROMJID.
struct SenderColumns {
    std::string join; // empty without member rows
    std::string jid;
    std::string name;
};

SenderColumns sender_columns(sqlite3* db, const ColumnSet& message_columns)
{
    std::string from_jid = message_columns.contains("ZFROMJID") ? "m.ZFROMJID" : "NULL";
    SenderColumns columns { "", fmt::format("COALESCE({}, '')", from_jid), "''" };
    if (!message_columns.contains("ZGROUPMEMBER")) return columns;
    auto member_columns = require_whatsapp_columns(db, "ZWAGROUPMEMBER", { "Z_PK", "ZMEMBERJID" });
    if (!member_columns) return columns;
    columns.join = " LEFT JOIN ZWAGROUPMEMBER gm ON gm.Z_PK = m.ZGROUPMEMBER";
    columns.jid = fmt::format("COALESCE(NULLIF(gm.ZMEMBERJID, ''), {}, '')", from_jid);
    if (member_columns->contains("ZCONTACTNAME")) columns.name = "COALESCE(gm.ZCONTACTNAME, '')";
    return columns;
}

std::string messages_sql(sqlite3* db, const ColumnSet& columns)
{
    auto has = [&](std::string_view name) { return columns.contains(name); };
    std::string text = has("ZTEXT") ? "COALESCE(m.ZTEXT, '')" : "''";
    std::string status = has("ZMESSAGESTATUS") ? "COALESCE(m.ZMESSAGESTATUS, 0)"
        : has("ZSTATUS")                       ? "COALESCE(m.ZSTATUS, 0)"
                                               : "0";
    std::string type = has("ZMESSAGETYPE") ? "COALESCE(m.ZMESSAGETYPE, 0)" : "0";
    auto sender = sender_columns(db, columns);
    return fmt::format("SELECT m.Z_PK, {}, m.ZMESSAGEDATE, COALESCE(m.ZISFROMME, 0), {}, {}, {}, {} "
                       "FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON m.ZCHATSESSION = s.Z_PK{} "
                       "WHERE s.ZCONTACTJID = ?1 ORDER BY m.ZMESSAGEDATE ASC",
        text, status, type, sender.jid, sender.name, sender.join);
}

bool has_non_blank(std::string_view text)
{
    return text.find_first_not_of(" \t\n\r\f\v") != std::string_view::npos;
}

Result<WhatsAppMessage> message_from_row(const core::Statement& row, std::string_view chat_jid)
{
    WhatsAppMessage message;
    message.id = QZ_TRY(core::integer_column(row, 0));
    auto text = QZ_TRY(core::text_column(row, 1));
    auto date = QZ_TRY(core::optional_number_column(row, 2));
    auto from_me = QZ_TRY(core::integer_column(row, 3));
    message.status = QZ_TRY(core::integer_column(row, 4));
    message.media_type = QZ_TRY(core::integer_column(row, 5));
    auto sender_jid = QZ_TRY(core::text_column(row, 6));
    auto sender_name = QZ_TRY(core::text_column(row, 7));

    message.chat_jid = chat_jid;
    message.media_type_name = whatsapp_media_type_name(message.media_type);
    if (!text.empty())
        message.text = std::move(text);
    else if (message.media_type >= 1)
        message.text = fmt::format("[{}]", message.media_type_name);
    if (date) message.timestamp = whatsapp_date_to_unix_ms(*date);
    message.formatted_date = format_whatsapp_date(date);
    message.is_from_me = from_me == 1;
    if (has_non_blank(sender_name))
        message.sender_name = std::move(sender_name);
    else if (!sender_jid.empty())
        message.sender_name = std::move(sender_jid);
    return message;
}

} // namespace

std::string whatsapp_media_type_name(std::int64_t media_type)
{
    switch (media_type) {
    case 0:
        return "Text";
    case 1:
        return "Photo";
    case 2:
        return "Video";
    case 3:
        return "Audio/Voice";
    case 5:
        return "Location";
    case 8:
        return "Document";
    case 15:
        return "Sticker";
    default:
        return fmt::format("Media ({})", media_type);
    }
}

Result<std::vector<WhatsAppMessage>> read_whatsapp_messages(
    const backup::format::OpenedBackup& backup, std::string_view chat_jid, WhatsAppAccountType account)
{
    auto store = QZ_TRY(open_whatsapp_chat_storage(backup, account));
    return read_whatsapp_messages(store.db(), chat_jid);
}

Result<std::vector<WhatsAppMessage>> read_whatsapp_messages(sqlite3* store, std::string_view chat_jid)
{
    auto columns = QZ_TRY(require_whatsapp_columns(
        store, "ZWAMESSAGE", { "Z_PK", "ZMESSAGEDATE", "ZISFROMME", "ZCHATSESSION" }));
    QZ_TRY(require_whatsapp_columns(store, "ZWACHATSESSION", { "Z_PK", "ZCONTACTJID" }));

    auto statement = core::Statement::prepare(store, messages_sql(store, columns));
    if (!statement) return fail("Prepare query failed: " + statement.error().text());
    if (auto bound = statement->bind(1, chat_jid); !bound)
        return fail("Query failed: " + bound.error().text());

    std::vector<WhatsAppMessage> messages;
    for (std::size_t index = 0;; ++index) {
        auto has_row = statement->step();
        if (!has_row) {
            log::warn(log_target, "WhatsApp mesaj satırı {} atlandı: {}", index, has_row.error().text());
            break;
        }
        if (!*has_row) break;
        auto message = message_from_row(*statement, chat_jid);
        if (!message) {
            log::warn(log_target, "WhatsApp mesaj satırı {} atlandı: {}", index, message.error().text());
            continue;
        }
        messages.push_back(std::move(*message));
    }
    return messages;
}

} // namespace quarnel::readers::whatsapp
