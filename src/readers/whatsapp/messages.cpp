#include "readers/whatsapp/messages.h"

#include "backup/format/backup_sqlite.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/sqlite.h"
#include "core/sqlite_columns.h"
#include "core/utf8.h"

#include <algorithm>
#include <fmt/format.h>
#include <iterator>
#include <sqlite3.h>
#include <unordered_map>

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

// The chats a statement reads: one JID (?1), or every JID of a JSON array
// (?1) in the array's order, each as often as it is listed, as the exports
// read them in one statement. The ninth column is the row's subtype, the
// tenth the JID's place in the list. The windows read one chat's rows
// without their order (with each row's rowid as a tenth column) and then a
// row by its rowid (?1).
enum class ChatChoice : std::uint8_t { One, Listed, OneUnordered, ByRowid };

std::string messages_sql(sqlite3* db, const ColumnSet& columns, ChatChoice chats)
{
    auto has = [&](std::string_view name) { return columns.contains(name); };
    std::string text = has("ZTEXT") ? "COALESCE(m.ZTEXT, '')" : "''";
    std::string status = has("ZMESSAGESTATUS") ? "COALESCE(m.ZMESSAGESTATUS, 0)"
        : has("ZSTATUS")                       ? "COALESCE(m.ZSTATUS, 0)"
                                               : "0";
    std::string type = has("ZMESSAGETYPE") ? "COALESCE(m.ZMESSAGETYPE, 0)" : "0";
    // What a system row (type 10) is: WhatsApp keeps it in ZGROUPEVENTTYPE.
    std::string subtype = has("ZGROUPEVENTTYPE") ? "m.ZGROUPEVENTTYPE" : "NULL";
    auto sender = sender_columns(db, columns);
    if (chats == ChatChoice::One)
        return fmt::format("SELECT m.Z_PK, {}, m.ZMESSAGEDATE, COALESCE(m.ZISFROMME, 0), {}, {}, {}, {}, {} "
                           "FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON m.ZCHATSESSION = s.Z_PK{} "
                           "WHERE s.ZCONTACTJID = ?1 ORDER BY m.ZMESSAGEDATE ASC",
            text, status, type, sender.jid, sender.name, subtype, sender.join);
    if (chats == ChatChoice::OneUnordered)
        return fmt::format(
            "SELECT m.Z_PK, {}, m.ZMESSAGEDATE, COALESCE(m.ZISFROMME, 0), {}, {}, {}, {}, {}, m.rowid "
            "FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON m.ZCHATSESSION = s.Z_PK{} "
            "WHERE s.ZCONTACTJID = ?1",
            text, status, type, sender.jid, sender.name, subtype, sender.join);
    if (chats == ChatChoice::ByRowid)
        return fmt::format("SELECT m.Z_PK, {}, m.ZMESSAGEDATE, COALESCE(m.ZISFROMME, 0), {}, {}, {}, {}, {} "
                           "FROM ZWAMESSAGE m{} WHERE m.rowid = ?1",
            text, status, type, sender.jid, sender.name, subtype, sender.join);
    // ?1 holds [place, session key] pairs (listed_sessions): matching the
    // JIDs in SQL would scan every session once per listed chat, as the
    // store has no index on ZCONTACTJID. The order of the loops is fixed
    // (CROSS JOIN): left to itself, SQLite scans every message once per
    // listed chat; this way each chat's messages come through the store's
    // index on ZCHATSESSION. The tenth column is the JID's place in the list.
    return fmt::format(
        "WITH c(place, session) AS MATERIALIZED "
        "(SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each(?1)) "
        "SELECT m.Z_PK, {}, m.ZMESSAGEDATE, COALESCE(m.ZISFROMME, 0), {}, {}, {}, {}, {}, c.place "
        "FROM c CROSS JOIN ZWAMESSAGE m ON m.ZCHATSESSION = c.session{} "
        "ORDER BY c.place ASC, m.ZMESSAGEDATE ASC",
        text, status, type, sender.jid, sender.name, subtype, sender.join);
}

bool has_non_blank(std::string_view text)
{
    return text.find_first_not_of(" \t\n\r\f\v") != std::string_view::npos;
}

// The subtype of a row (column 8), when stored as an integer: any other
// value names no subtype and leaves the row its type's name.
std::optional<std::int64_t> stored_subtype(const core::Statement& row)
{
    if (row.column_type(8) != SQLITE_INTEGER) return std::nullopt;
    return row.int64(8);
}

Result<WhatsAppMessage> message_from_row(const core::Statement& row, std::string_view chat_jid)
{
    WhatsAppMessage message;
    message.id = QZ_TRY(core::integer_column(row, 0));
    auto text = QZ_TRY(core::text_column(row, 1));
    auto date = readable_whatsapp_date(row, 2);
    auto from_me = QZ_TRY(core::integer_column(row, 3));
    message.status = QZ_TRY(core::integer_column(row, 4));
    message.media_type = QZ_TRY(core::integer_column(row, 5));
    auto sender_jid = QZ_TRY(core::text_column(row, 6));
    auto sender_name = QZ_TRY(core::text_column(row, 7));

    message.chat_jid = chat_jid;
    message.media_type_name = whatsapp_message_type_name(message.media_type, stored_subtype(row));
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

// A text column read in place (valid until the next step), refused as
// core::text_column refuses it.
Result<std::string_view> text_in_place(const core::Statement& row, int index)
{
    if (!row.is_text(index)) return fail(std::move(core::text_column(row, index).error()));
    auto bytes = row.blob(index);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!core::is_valid_utf8(text)) return fail(fmt::format("column {} is not valid UTF-8", index));
    return text;
}

// The record message_from_row makes of a row, written straight to `out` as
// append_json writes it, with a comma before all but the first; a row it
// refuses writes nothing. The long lists go this way: no record, no copy of
// its texts, each text checked once. `after_id` is what follows the id up to
// the text's value, the chat's part of every record, made once per list.
Result<void> append_message_row(std::string& out, const core::Statement& row, std::string_view after_id)
{
    auto id = QZ_TRY(core::integer_column(row, 0));
    auto text = QZ_TRY(text_in_place(row, 1));
    auto date = readable_whatsapp_date(row, 2);
    auto from_me = QZ_TRY(core::integer_column(row, 3));
    auto status = QZ_TRY(core::integer_column(row, 4));
    auto media_type = QZ_TRY(core::integer_column(row, 5));
    auto sender_jid = QZ_TRY(text_in_place(row, 6));
    auto sender_name = QZ_TRY(text_in_place(row, 7));

    auto type_name = whatsapp_message_type_name(media_type, stored_subtype(row));
    using namespace std::string_view_literals;
    out += out.size() > 1 ? ",{\"id\":"sv : "{\"id\":"sv;
    core::append_json_value(out, id);
    out += after_id;
    if (!text.empty())
        core::append_valid_json_string(out, text);
    else if (media_type >= 1)
        core::append_json_string(out, fmt::format("[{}]", type_name));
    else
        out += "null"sv;
    out += ",\"timestamp\":"sv;
    if (date)
        core::append_json_value(out, whatsapp_date_to_unix_ms(*date));
    else
        out += "null"sv;
    out += ",\"formattedDate\":\""sv;
    append_whatsapp_date(out, date);
    out += "\",\"isFromMe\":"sv;
    out += from_me == 1 ? "true"sv : "false"sv;
    out += ",\"status\":"sv;
    core::append_json_value(out, status);
    out += ",\"mediaType\":"sv;
    core::append_json_value(out, media_type);
    out += ",\"mediaTypeName\":"sv;
    core::append_json_string(out, type_name);
    out += ",\"senderName\":"sv;
    if (has_non_blank(sender_name))
        core::append_valid_json_string(out, sender_name);
    else if (!sender_jid.empty())
        core::append_valid_json_string(out, sender_jid);
    else
        out += "null"sv;
    out += '}';
    return {};
}

Result<ColumnSet> require_message_columns(sqlite3* store)
{
    auto columns = QZ_TRY(require_whatsapp_columns(
        store, "ZWAMESSAGE", { "Z_PK", "ZMESSAGEDATE", "ZISFROMME", "ZCHATSESSION" }));
    QZ_TRY(require_whatsapp_columns(store, "ZWACHATSESSION", { "Z_PK", "ZCONTACTJID" }));
    return columns;
}

// Steps the statement to its end, handing each row to `take`; a row it
// refuses is left out and logged, a failing step (a corrupt page) fails the
// read with SQLite's text. Stops early once `stop` holds a failure.
Result<void> step_messages(core::Statement& statement,
    const std::function<Result<void>(const core::Statement&)>& take,
    const std::optional<CommandError>* stop = nullptr)
{
    for (std::size_t index = 0;; ++index) {
        auto has_row = statement.step();
        if (!has_row)
            return backup::format::fail_store_read("Query failed: " + has_row.error().text(), "whatsapp");
        if (!*has_row) return {};
        if (auto taken = take(statement); !taken)
            log::warn(log_target, "WhatsApp mesaj satırı {} atlandı: {}", index, taken.error().text());
        if (stop && *stop) return {};
    }
}

// The sessions of the listed chats as a JSON array of [place in the list,
// session key] pairs, in the list's order, a chat listed twice as often as it
// is listed, the sessions of one JID in the store's order: what the JID join
// of the one-chat statement matches (the same bytes, text only).
Result<std::string> listed_sessions(sqlite3* store, const std::vector<std::string>& chat_jids)
{
    auto statement
        = core::Statement::prepare(store, "SELECT Z_PK, ZCONTACTJID FROM ZWACHATSESSION ORDER BY Z_PK");
    if (!statement)
        return backup::format::fail_store_read(
            "Prepare query failed: " + statement.error().text(), "whatsapp");
    std::unordered_map<std::string, std::vector<std::int64_t>> by_jid;
    for (const auto& jid : chat_jids)
        by_jid.try_emplace(jid);
    for (;;) {
        auto has_row = statement->step();
        if (!has_row)
            return backup::format::fail_store_read("Query failed: " + has_row.error().text(), "whatsapp");
        if (!*has_row) break;
        if (statement->column_type(0) != SQLITE_INTEGER || !statement->is_text(1)) continue;
        if (auto found = by_jid.find(statement->text(1)); found != by_jid.end())
            found->second.push_back(statement->int64(0));
    }
    std::string pairs = "[";
    for (std::size_t place = 0; place < chat_jids.size(); ++place)
        for (auto session : by_jid.at(chat_jids[place]))
            fmt::format_to(
                std::back_inserter(pairs), "{}[{},{}]", pairs.size() > 1 ? "," : "", place, session);
    pairs += ']';
    return pairs;
}

// Room for the answer of a chat, from its number of messages (counted on
// the store's index, a small part of the read): growing a long answer step by
// step copies it again and again, and the fresh pages of each larger copy
// cost more than the reading. Only the pages written are ever touched, so
// room for generous records costs address space, not memory. A count that
// fails leaves the answer to grow.
std::size_t expected_answer_bytes(sqlite3* store, std::string_view chat_jid)
{
    constexpr std::size_t bytes_per_message = 512;
    auto count = core::Statement::prepare(store,
        "SELECT count(*) FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON m.ZCHATSESSION = s.Z_PK "
        "WHERE s.ZCONTACTJID = ?1");
    if (!count || !count->bind(1, chat_jid) || !count->step().value_or(false)) return 0;
    return static_cast<std::size_t>(std::max<std::int64_t>(count->int64(0), 0)) * bytes_per_message;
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
    case 6:
        // A group event row (created, subject or photo changed, members
        // added or gone): WhatsApp writes the event, not a file.
        return "Group event";
    case 8:
        return "Document";
    case 15:
        return "Sticker";
    default:
        return fmt::format("Media ({})", media_type);
    }
}

std::string whatsapp_message_type_name(std::int64_t media_type, std::optional<std::int64_t> subtype)
{
    // A system row (type 10) is named by its subtype where a real store shows
    // what that subtype is: subtype 2 is the notice WhatsApp writes as the
    // first row of every chat (iOS 15's stores, each chat of them). Other
    // subtypes keep the type's plain name: a name guessed would tell the user
    // something that did not happen.
    if (media_type == 10 && subtype == 2) return "End-to-end encryption notice";
    return whatsapp_media_type_name(media_type);
}

Result<std::vector<WhatsAppMessage>> read_whatsapp_messages(
    const backup::format::OpenedBackup& backup, std::string_view chat_jid, WhatsAppAccountType account)
{
    auto store = QZ_TRY(open_whatsapp_chat_storage(backup, account));
    return read_whatsapp_messages(store.db(), chat_jid);
}

namespace {

Result<std::vector<WhatsAppMessage>> read_messages(sqlite3* store, std::string_view chat_jid)
{
    auto columns = QZ_TRY(require_message_columns(store));
    auto statement = core::Statement::prepare(store, messages_sql(store, columns, ChatChoice::One));
    if (!statement)
        return backup::format::fail_store_read(
            "Prepare query failed: " + statement.error().text(), "whatsapp");
    if (auto bound = statement->bind(1, chat_jid); !bound)
        return backup::format::fail_store_read("Query failed: " + bound.error().text(), "whatsapp");

    std::vector<WhatsAppMessage> messages;
    QZ_TRY_VOID(step_messages(*statement, [&](const core::Statement& row) -> Result<void> {
        auto message = message_from_row(row, chat_jid);
        if (!message) return fail(std::move(message.error()));
        messages.push_back(std::move(*message));
        return {};
    }));
    return messages;
}

} // namespace

Result<std::vector<WhatsAppMessage>> read_whatsapp_messages(sqlite3* store, std::string_view chat_jid)
{
    return read_whatsapp_store(store, [&] { return read_messages(store, chat_jid); });
}

Result<std::string> read_whatsapp_messages_json(
    const backup::format::OpenedBackup& backup, std::string_view chat_jid, WhatsAppAccountType account)
{
    auto store = QZ_TRY(open_whatsapp_chat_storage(backup, account));
    return read_whatsapp_messages_json(store.db(), chat_jid);
}

namespace {

Result<std::string> read_messages_json(sqlite3* store, std::string_view chat_jid)
{
    auto columns = QZ_TRY(require_message_columns(store));
    auto statement = core::Statement::prepare(store, messages_sql(store, columns, ChatChoice::One));
    if (!statement)
        return backup::format::fail_store_read(
            "Prepare query failed: " + statement.error().text(), "whatsapp");
    if (auto bound = statement->bind(1, chat_jid); !bound)
        return backup::format::fail_store_read("Query failed: " + bound.error().text(), "whatsapp");

    std::string list = "[";
    list.reserve(expected_answer_bytes(store, chat_jid));
    std::string after_id = ",\"chatJid\":";
    core::append_json_string(after_id, chat_jid);
    after_id += ",\"text\":";
    QZ_TRY_VOID(step_messages(*statement,
        [&](const core::Statement& row) -> Result<void> { return append_message_row(list, row, after_id); }));
    list += ']';
    return list;
}

} // namespace

Result<std::string> read_whatsapp_messages_json(sqlite3* store, std::string_view chat_jid)
{
    return read_whatsapp_store(store, [&] { return read_messages_json(store, chat_jid); });
}

namespace {

std::string after_id_of(std::string_view chat_jid)
{
    std::string after_id = ",\"chatJid\":";
    core::append_json_string(after_id, chat_jid);
    after_id += ",\"text\":";
    return after_id;
}

Result<std::shared_ptr<const message_windows::MessagePositions>> read_message_positions(
    sqlite3* store, std::string_view chat_jid, const message_windows::MessageRecordKeys& keys)
{
    using Positions = std::shared_ptr<const message_windows::MessagePositions>;
    auto columns = QZ_TRY(require_message_columns(store));
    // A store whose messages have no rowid is left to the whole list.
    auto statement = core::Statement::prepare(store, messages_sql(store, columns, ChatChoice::OneUnordered));
    if (!statement) return Positions();
    if (auto bound = statement->bind(1, chat_jid); !bound)
        return backup::format::fail_store_read("Query failed: " + bound.error().text(), "whatsapp");

    // The place a row takes in the list's order: undated first, then by the
    // date's value (an integer and a real compared as numbers, as SQLite
    // does), equal dates in the order read.
    struct Placed {
        bool dated;
        long double date;
        std::int64_t rowid;
    };
    std::vector<Placed> placed;
    auto positions = std::make_shared<message_windows::MessagePositions>();
    auto after_id = after_id_of(chat_jid);
    std::string record;
    bool unordered = false;
    QZ_TRY_VOID(step_messages(
        *statement,
        [&](const core::Statement& row) -> Result<void> {
            int type = row.column_type(2);
            if (type != SQLITE_NULL && type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
                unordered = true;
                return {};
            }
            record = "[";
            QZ_TRY_VOID(append_message_row(record, row, after_id));
            auto counts = message_windows::record_counts(std::string_view(record).substr(1), keys);
            if (counts.media) ++positions->media_count;
            positions->text_bytes += counts.text_bytes;
            long double date = type == SQLITE_INTEGER ? static_cast<long double>(row.int64(2))
                : type == SQLITE_FLOAT                ? static_cast<long double>(row.real(2))
                                                      : 0;
            placed.push_back({ type != SQLITE_NULL, date, row.int64(9) });
            return {};
        },
        nullptr));
    if (unordered) return Positions();
    std::stable_sort(placed.begin(), placed.end(),
        [](const Placed& a, const Placed& b) { return a.dated != b.dated ? !a.dated : a.date < b.date; });
    positions->keys.reserve(placed.size());
    for (const auto& each : placed)
        positions->keys.push_back(each.rowid);
    return Positions(std::move(positions));
}

Result<std::string> read_message_records(
    sqlite3* store, std::string_view chat_jid, std::span<const std::int64_t> keys)
{
    auto columns = QZ_TRY(require_message_columns(store));
    auto statement = core::Statement::prepare(store, messages_sql(store, columns, ChatChoice::ByRowid));
    if (!statement)
        return backup::format::fail_store_read(
            "Prepare query failed: " + statement.error().text(), "whatsapp");
    auto after_id = after_id_of(chat_jid);
    std::string list = "[";
    for (auto key : keys) {
        statement->reset();
        if (auto bound = statement->bind(1, key); !bound)
            return backup::format::fail_store_read("Query failed: " + bound.error().text(), "whatsapp");
        auto row = statement->step();
        if (!row) return backup::format::fail_store_read("Query failed: " + row.error().text(), "whatsapp");
        // The positions were read from this connection's unchanged store:
        // each key has its row, which the list writes.
        if (!*row) continue;
        QZ_TRY_VOID(append_message_row(list, *statement, after_id));
    }
    return list.substr(1);
}

// Every message of the chats, after the first `handed` (those an earlier
// pass handed to `each` before it met a value over the length limit: the
// pass again reads the rows in the same order).
Result<void> for_each_message(sqlite3* store, const std::vector<std::string>& chat_jids,
    const std::function<Result<void>(std::size_t chat, WhatsAppMessage message)>& each, std::size_t& handed)
{
    std::size_t passed = 0;
    // No chat asks nothing of the store, as reading none chat by chat did.
    if (chat_jids.empty()) return {};
    auto columns = QZ_TRY(require_message_columns(store));
    auto sessions = QZ_TRY(listed_sessions(store, chat_jids));
    auto statement = core::Statement::prepare(store, messages_sql(store, columns, ChatChoice::Listed));
    if (!statement)
        return backup::format::fail_store_read(
            "Prepare query failed: " + statement.error().text(), "whatsapp");
    if (auto bound = statement->bind(1, std::string_view(sessions)); !bound)
        return backup::format::fail_store_read("Query failed: " + bound.error().text(), "whatsapp");

    std::optional<CommandError> stopped;
    QZ_TRY_VOID(step_messages(
        *statement,
        [&](const core::Statement& row) -> Result<void> {
            if (passed < handed) {
                ++passed;
                return {};
            }
            ++passed;
            ++handed;
            auto chat = static_cast<std::size_t>(row.int64(9));
            if (chat >= chat_jids.size()) return fail("unexpected chat position");
            auto message = message_from_row(row, chat_jids[chat]);
            if (!message) return fail(std::move(message.error()));
            // A failure of the caller (a file that cannot be written) ends the read.
            if (auto taken = each(chat, std::move(*message)); !taken) stopped = std::move(taken.error());
            return {};
        },
        &stopped));
    if (stopped) return fail(std::move(*stopped));
    return {};
}

} // namespace

Result<std::shared_ptr<const message_windows::MessagePositions>> read_whatsapp_message_positions(
    sqlite3* store, std::string_view chat_jid, const message_windows::MessageRecordKeys& keys)
{
    return read_whatsapp_store(store, [&] { return read_message_positions(store, chat_jid, keys); });
}

Result<std::string> read_whatsapp_message_records(
    sqlite3* store, std::string_view chat_jid, std::span<const std::int64_t> keys)
{
    return read_whatsapp_store(store, [&] { return read_message_records(store, chat_jid, keys); });
}

Result<void> for_each_whatsapp_message(sqlite3* store, const std::vector<std::string>& chat_jids,
    const std::function<Result<void>(std::size_t chat, WhatsAppMessage message)>& each)
{
    std::size_t handed = 0;
    return read_whatsapp_store(store, [&] { return for_each_message(store, chat_jids, each, handed); });
}

} // namespace quarnel::readers::whatsapp
