#include "readers/sms/sms_messages.h"

#include "backup/format/backup_sqlite.h"
#include "core/ascii_text.h"
#include "core/json.h"
#include "core/json_text.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "readers/sms/sms_database.h"
#include "readers/sms/sms_queries_internal.h"
#include "readers/sms/sms_row_values.h"
#include "readers/sms/sms_time.h"

#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <sqlite3.h>

namespace quarnel::readers::sms {

namespace {

constexpr SmsTable message_tables[] = { SmsTable::Message, SmsTable::Chat, SmsTable::ChatMessageJoin };
constexpr std::string_view skipped_message_label = "SMS mesaj satırı ";
constexpr std::string_view skipped_attachment_label = "SMS ek satırı ";

// The attachments of a conversation's messages, by message: looked up once
// per message of a long list, most of which have none, so the ids lie in one
// sorted array rather than in a hash table's scattered nodes.
class AttachmentMap {
public:
    void add(std::int64_t message_id, SmsAttachment attachment)
    {
        m_read.emplace_back(message_id, std::move(attachment));
    }
    void clear()
    {
        m_read.clear();
        m_ids.clear();
        m_lists.clear();
    }
    // Groups what add() got, each message's attachments in the order read.
    void seal()
    {
        std::stable_sort(
            m_read.begin(), m_read.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [id, attachment] : m_read) {
            if (m_ids.empty() || m_ids.back() != id) {
                m_ids.push_back(id);
                m_lists.emplace_back();
            }
            m_lists.back().push_back(std::move(attachment));
        }
        m_read.clear();
        m_read.shrink_to_fit();
    }
    const std::vector<SmsAttachment>* find(std::int64_t message_id) const
    {
        auto at = std::lower_bound(m_ids.begin(), m_ids.end(), message_id);
        if (at == m_ids.end() || *at != message_id) return nullptr;
        return &m_lists[static_cast<std::size_t>(at - m_ids.begin())];
    }

private:
    std::vector<std::pair<std::int64_t, SmsAttachment>> m_read;
    std::vector<std::int64_t> m_ids;
    std::vector<std::vector<SmsAttachment>> m_lists;
};

// The column names an attachment field goes by, in order of preference.
struct AttachmentField {
    std::string_view first;
    std::string_view second;
};
constexpr AttachmentField attachment_fields[] = {
    { "filename", "file_name" },
    { "mime_type", "mimeType" },
    { "transfer_name", "transferName" },
};

// The messages of the conversation, for the attachment query: the map then
// holds only what the messages use, read in one query.
constexpr std::string_view conversation_message_ids
    = "SELECT cmj.message_id FROM chat_message_join cmj JOIN chat c ON c.ROWID = cmj.chat_id "
      "WHERE c.chat_identifier = ?1";

std::string attachment_expression(const ColumnSet& columns, const AttachmentField& field)
{
    // Only the fixed names above ever reach the statement.
    for (auto name : { field.first, field.second })
        if (columns.contains(name)) return fmt::format("a.\"{}\"", name);
    return "NULL";
}

std::optional<std::string> optional_utf8_text(const core::Statement& row, int column)
{
    auto text = read_optional_text(row, column);
    return text ? std::move(*text) : std::nullopt;
}

// The attachments' statement of this database up to its condition; none
// when its tables lack what it needs (no message has attachments then).
std::optional<std::string> attachments_select(sqlite3* db)
{
    auto attachment = sms_table_columns(db, "attachment");
    auto join = sms_table_columns(db, "message_attachment_join");
    if (!attachment || !join || attachment->empty() || !join->contains("message_id")
        || !join->contains("attachment_id"))
        return std::nullopt;
    return fmt::format("SELECT j.message_id, {}, {}, {} FROM message_attachment_join j JOIN attachment a "
                       "ON a.ROWID = j.attachment_id",
        attachment_expression(*attachment, attachment_fields[0]),
        attachment_expression(*attachment, attachment_fields[1]),
        attachment_expression(*attachment, attachment_fields[2]));
}

Result<core::Statement> prepare_attachments(sqlite3* db, const std::string& sql)
{
    auto statement = core::Statement::prepare(db, sql);
    if (!statement)
        return fail_as(ErrorCode::StoreUnreadable, "Ek sorgusu hazırlanamadı: " + statement.error().text(),
            { { "store", "sms" } });
    return std::move(*statement);
}

// Adds the statement's rows to `map`, in the order read.
Result<void> add_attachment_rows(core::Statement& statement, AttachmentMap& map)
{
    for (std::size_t index = 0;; ++index) {
        auto row = statement.step();
        if (!row)
            return fail_as(ErrorCode::StoreUnreadable, "Ek satırı okunamadı: " + row.error().text(),
                { { "store", "sms" } });
        if (!*row) return {};
        // One unreadable join row loses its attachment, not the conversation.
        auto message_id = read_integer(statement, 0);
        if (!message_id) {
            warn_skipped_row(skipped_attachment_label, index, message_id.error());
            continue;
        }
        map.add(*message_id,
            { .filename = optional_utf8_text(statement, 1),
                .mime_type = optional_utf8_text(statement, 2),
                .transfer_name = optional_utf8_text(statement, 3) });
    }
}

Result<AttachmentMap> read_attachment_map(sqlite3* db, std::string_view chat_identifier)
{
    AttachmentMap map;
    auto select = attachments_select(db);
    if (!select) return map;
    auto statement = QZ_TRY(prepare_attachments(
        db, fmt::format("{} WHERE j.message_id IN ({})", *select, conversation_message_ids)));
    if (auto bound = statement.bind(1, chat_identifier); !bound)
        return backup::format::fail_store_read("Sorgu başarısız: " + bound.error().text(), "sms");
    QZ_TRY_VOID(add_attachment_rows(statement, map));
    map.seal();
    return map;
}

// The messages (of any conversation) that have an attachment the
// conversation's attachment statement would read, ascending: whether a
// message has media is then a search, with no read of the conversation's
// attachments.
Result<std::vector<std::int64_t>> messages_with_attachments(sqlite3* db)
{
    std::vector<std::int64_t> ids;
    if (!attachments_select(db)) return ids;
    auto statement = QZ_TRY(prepare_attachments(db,
        "SELECT DISTINCT j.message_id FROM message_attachment_join j JOIN attachment a ON a.ROWID = "
        "j.attachment_id"));
    for (;;) {
        auto row = statement.step();
        if (!row)
            return fail_as(ErrorCode::StoreUnreadable, "Ek satırı okunamadı: " + row.error().text(),
                { { "store", "sms" } });
        if (!*row) break;
        if (statement.column_type(0) == SQLITE_INTEGER) ids.push_back(statement.int64(0));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

Result<SmsMessage> read_message(const core::Statement& row, const AttachmentMap& attachments)
{
    SmsMessage message;
    message.id = QZ_TRY(read_integer(row, 0));
    auto text = message_text(row, 1, 2);
    auto date = readable_date(row, 3, skipped_message_label);
    auto from_me = QZ_TRY(read_integer(row, 4));
    auto service = QZ_TRY(read_text(row, 5));
    message.sender_id = QZ_TRY(read_optional_text(row, 6));

    message.text = std::move(text.text);
    message.text_status = text.status;
    if (date) message.timestamp = sms_date_to_unix_ms(*date);
    message.formatted_date = format_sms_date(date);
    message.is_from_me = from_me == 1;
    // Decided on the service as stored, before a blank one becomes "SMS".
    message.is_imessage = core::equals_ignoring_ascii_case(service, "iMessage");
    message.service = service_or_sms(std::move(service));
    if (const auto* found = attachments.find(message.id)) message.attachments = *found;
    return message;
}

// A text column read in place (valid until the next step); refused with
// read_text's own texts.
Result<std::string_view> text_in_place(const core::Statement& row, int column)
{
    if (!row.is_text(column)) return fail(std::move(read_text(row, column).error()));
    auto bytes = row.blob(column);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!core::is_valid_utf8(text)) return fail(std::move(read_text(row, column).error()));
    return text;
}

Result<std::optional<std::string_view>> optional_text_in_place(const core::Statement& row, int column)
{
    if (row.is_null(column)) return std::optional<std::string_view>();
    return QZ_TRY(text_in_place(row, column));
}

// What a record holds of its row, read in place (valid until the next step):
// the common case, a valid text, as stored; anything else as read_message
// reads it. A row read_message refuses is refused here with its reason.
struct RowParts {
    std::int64_t id = 0;
    std::optional<MessageText> decoded;
    std::string_view stored; // the stored text, when valid
    // The record's text: the stored one, else the decoded one.
    std::string_view text() const
    {
        return decoded && decoded->text ? std::string_view(*decoded->text) : stored;
    }
    TextStatus status = TextStatus::Decoded;
    bool has_text = false;
    std::optional<std::int64_t> date;
    std::int64_t from_me = 0;
    std::string_view service;
    std::optional<std::string_view> sender;
};

Result<RowParts> row_parts(const core::Statement& row)
{
    RowParts parts;
    parts.id = QZ_TRY(read_integer(row, 0));
    if (row.is_text(1) && !row.blob(1).empty()) {
        auto bytes = row.blob(1);
        parts.stored = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        parts.has_text = core::is_valid_utf8(parts.stored);
    }
    if (!parts.has_text) {
        parts.decoded = message_text(row, 1, 2);
        parts.status = parts.decoded->status;
        parts.has_text = parts.decoded->text.has_value();
    }
    parts.date = readable_date(row, 3, skipped_message_label);
    parts.from_me = QZ_TRY(read_integer(row, 4));
    parts.service = QZ_TRY(text_in_place(row, 5));
    parts.sender = QZ_TRY(optional_text_in_place(row, 6));
    return parts;
}

// The UTF-8 bytes of the record's text as the page reads it back from the
// record: a decoded text that is not valid UTF-8 is written with the JSON
// writer's replacements, which are counted as written.
std::uint64_t text_bytes_of(const RowParts& parts)
{
    if (!parts.has_text) return 0;
    auto text = parts.text();
    if (!parts.decoded || core::is_valid_utf8(text)) return text.size();
    std::string written;
    core::append_json_string(written, text);
    auto parsed = Json::parse(written, nullptr, false);
    return parsed.is_string() ? parsed.get<std::string>().size() : 0;
}

// The record read_message makes of a row, written straight to `out` as
// append_json writes it, with a comma before all but the first; a row it
// refuses writes nothing. The texts are read in place: no record, no copy.
// `after_id` is what follows the id up to the text's value, the
// conversation's part of every record, made once per list.
Result<void> append_message_row(
    std::string& out, const core::Statement& row, const AttachmentMap& attachments, std::string_view after_id)
{
    auto parts = QZ_TRY(row_parts(row));
    const auto* listed = attachments.find(parts.id);
    using namespace std::string_view_literals;
    out += out.size() > 1 ? ",{\"id\":"sv : "{\"id\":"sv;
    core::append_json_value(out, parts.id);
    out += after_id;
    // The stored text was checked above; a decoded one is checked here.
    if (parts.has_text && !parts.decoded)
        core::append_valid_json_string(out, parts.stored);
    else if (parts.has_text)
        core::append_json_string(out, parts.text());
    else
        out += "null"sv;
    out += ",\"timestamp\":"sv;
    if (parts.date)
        core::append_json_value(out, sms_date_to_unix_ms(*parts.date));
    else
        out += "null"sv;
    out += ",\"formattedDate\":\""sv;
    append_sms_date(out, parts.date);
    out += "\",\"isFromMe\":"sv;
    out += parts.from_me == 1 ? "true"sv : "false"sv;
    // Decided on the service as stored, before a blank one becomes "SMS".
    out += ",\"isImessage\":"sv;
    out += core::equals_ignoring_ascii_case(parts.service, "iMessage") ? "true"sv : "false"sv;
    out += ",\"service\":"sv;
    if (core::is_blank(parts.service))
        out += "\"SMS\""sv;
    else
        core::append_valid_json_string(out, parts.service);
    out += ",\"senderId\":"sv;
    if (parts.sender)
        core::append_valid_json_string(out, *parts.sender);
    else
        out += "null"sv;
    out += ",\"textStatus\":"sv;
    core::append_json_string(out, text_status_name(parts.has_text ? parts.status : TextStatus::Empty));
    out += ",\"attachmentCount\":"sv;
    core::append_json_value(out, static_cast<std::int64_t>(listed ? listed->size() : 0));
    out += ",\"attachments\":["sv;
    if (listed)
        for (const auto& a : *listed) {
            if (out.back() != '[') out += ',';
            core::JsonObjectText(out)
                .field("filename", a.filename)
                .field("mimeType", a.mime_type)
                .field("transferName", a.transfer_name);
        }
    out += "]}"sv;
    return {};
}

// Room for the answer of a conversation, from its number of messages
// (counted on the join's index, a small part of the read): a long answer
// grown step by step is copied again and again, and held twice while it is.
// Only the pages written are ever touched, so generous room costs address
// space, not memory. A count that fails leaves the answer to grow.
std::size_t expected_answer_bytes(sqlite3* db, std::string_view chat_identifier)
{
    constexpr std::size_t bytes_per_message = 512;
    auto count = core::Statement::prepare(db,
        "SELECT count(*) FROM chat_message_join cmj JOIN chat c ON c.ROWID = cmj.chat_id "
        "WHERE c.chat_identifier = ?1");
    if (!count || !count->bind(1, chat_identifier) || !count->step().value_or(false)) return 0;
    return static_cast<std::size_t>(std::max<std::int64_t>(count->int64(0), 0)) * bytes_per_message + 64;
}

} // namespace

namespace detail {

namespace {

std::string message_columns_sql(const ColumnSet& message_columns)
{
    return fmt::format(
        "SELECT m.ROWID, m.text, {}, m.date, COALESCE(m.is_from_me, 0), COALESCE(m.service, ''), "
        "h.id FROM message m ",
        message_columns.contains("attributedBody") ? "m.attributedBody" : "NULL");
}

constexpr std::string_view conversation_rows_sql
    = "JOIN chat_message_join cmj ON cmj.message_id = m.ROWID "
      "JOIN chat c ON c.ROWID = cmj.chat_id LEFT JOIN handle h ON h.ROWID = m.handle_id "
      "WHERE c.chat_identifier = ?1";

} // namespace

std::string messages_sql(const ColumnSet& message_columns)
{
    return message_columns_sql(message_columns) + std::string(conversation_rows_sql) + " ORDER BY m.date ASC";
}

std::string messages_unordered_sql(const ColumnSet& message_columns)
{
    return message_columns_sql(message_columns) + std::string(conversation_rows_sql);
}

std::string message_by_key_sql(const ColumnSet& message_columns)
{
    return message_columns_sql(message_columns)
        + "LEFT JOIN handle h ON h.ROWID = m.handle_id WHERE m.ROWID = ?1";
}

} // namespace detail

namespace {

// The conversation's message statement, bound to its chat.
Result<core::Statement> conversation_statement(
    sqlite3* db, const ColumnSet& message_columns, std::string_view chat_identifier)
{
    auto statement = core::Statement::prepare(db, detail::messages_sql(message_columns));
    if (!statement)
        return backup::format::fail_store_read("Sorgu hazırlanamadı: " + statement.error().text(), "sms");
    if (auto bound = statement->bind(1, chat_identifier); !bound)
        return backup::format::fail_store_read("Sorgu başarısız: " + bound.error().text(), "sms");
    return std::move(*statement);
}

// Steps the conversation's messages, handing each record to `take` as it is
// read.
Result<void> each_sms_message(
    sqlite3* db, std::string_view chat_identifier, const std::function<void(SmsMessage)>& take)
{
    auto message_columns = QZ_TRY(require_sms_schema(db, message_tables));
    auto attachments = QZ_TRY(read_attachment_map(db, chat_identifier));
    auto statement = QZ_TRY(conversation_statement(db, message_columns, chat_identifier));

    for (std::size_t index = 0;; ++index) {
        auto row = statement.step();
        if (!row) return backup::format::fail_store_read("Sorgu başarısız: " + row.error().text(), "sms");
        if (!*row) break;
        auto message = read_message(statement, attachments);
        if (!message) {
            warn_skipped_row(skipped_message_label, index, message.error());
            continue;
        }
        message->chat_identifier = std::string(chat_identifier);
        take(std::move(*message));
    }
    return {};
}

} // namespace

Result<std::vector<SmsMessage>> read_sms_messages(sqlite3* db, std::string_view chat_identifier)
{
    std::vector<SmsMessage> messages;
    QZ_TRY_VOID(each_sms_message(
        db, chat_identifier, [&](SmsMessage message) { messages.push_back(std::move(message)); }));
    return messages;
}

Result<std::string> read_sms_messages_json(
    const backup::format::OpenedBackup& backup, std::string_view chat_identifier)
{
    auto handle = QZ_TRY(open_sms_db(backup));
    return read_sms_messages_json(handle.db(), chat_identifier);
}

namespace {

// What follows a record's id up to its text's value: the conversation's part
// of every record.
std::string after_id_of(std::string_view chat_identifier)
{
    std::string after_id = ",\"chatIdentifier\":";
    core::append_json_string(after_id, chat_identifier);
    after_id += ",\"text\":";
    return after_id;
}

} // namespace

Result<std::string> read_sms_messages_json(sqlite3* db, std::string_view chat_identifier)
{
    auto message_columns = QZ_TRY(require_sms_schema(db, message_tables));
    auto attachments = QZ_TRY(read_attachment_map(db, chat_identifier));
    auto statement = QZ_TRY(conversation_statement(db, message_columns, chat_identifier));

    std::string list;
    list.reserve(expected_answer_bytes(db, chat_identifier));
    list += '[';
    auto after_id = after_id_of(chat_identifier);
    for (std::size_t index = 0;; ++index) {
        auto row = statement.step();
        if (!row) return backup::format::fail_store_read("Sorgu başarısız: " + row.error().text(), "sms");
        if (!*row) break;
        if (auto written = append_message_row(list, statement, attachments, after_id); !written)
            warn_skipped_row(skipped_message_label, index, written.error());
    }
    list += ']';
    return list;
}

namespace {

// What the positions keep for writing records by key: a window's
// attachments are read for its messages alone, one message at a time, as the
// conversation's statement finds each message's (on the join's index, in
// its order).
struct PositionsPart {
    ColumnSet message_columns;
    std::optional<std::string> attachments_select;
};

} // namespace

Result<std::shared_ptr<const message_windows::MessagePositions>> read_sms_message_positions(
    sqlite3* db, std::string_view chat_identifier)
{
    auto part = std::make_shared<PositionsPart>();
    part->message_columns = QZ_TRY(require_sms_schema(db, message_tables));
    part->attachments_select = attachments_select(db);
    auto with_attachments = QZ_TRY(messages_with_attachments(db));
    auto statement = core::Statement::prepare(db, detail::messages_unordered_sql(part->message_columns));
    if (!statement)
        return backup::format::fail_store_read("Sorgu hazırlanamadı: " + statement.error().text(), "sms");
    if (auto bound = statement->bind(1, chat_identifier); !bound)
        return backup::format::fail_store_read("Sorgu başarısız: " + bound.error().text(), "sms");

    struct Placed {
        bool dated;
        std::int64_t date;
        std::int64_t key;
    };
    std::vector<Placed> placed;
    auto positions = std::make_shared<message_windows::MessagePositions>();
    for (std::size_t index = 0;; ++index) {
        auto row = statement->step();
        if (!row) return backup::format::fail_store_read("Sorgu başarısız: " + row.error().text(), "sms");
        if (!*row) break;
        bool dated = !statement->is_null(3);
        if (dated && statement->column_type(3) != SQLITE_INTEGER)
            return std::shared_ptr<const message_windows::MessagePositions>();
        auto parts = row_parts(*statement);
        if (!parts) {
            warn_skipped_row(skipped_message_label, index, parts.error());
            continue;
        }
        placed.push_back({ dated, dated ? statement->int64(3) : 0, parts->id });
        positions->text_bytes += text_bytes_of(*parts);
        if (std::binary_search(with_attachments.begin(), with_attachments.end(), parts->id))
            ++positions->media_count;
    }
    std::stable_sort(placed.begin(), placed.end(),
        [](const Placed& a, const Placed& b) { return a.dated != b.dated ? !a.dated : a.date < b.date; });
    positions->keys.reserve(placed.size());
    for (const auto& each : placed)
        positions->keys.push_back(each.key);
    positions->reader_part = std::move(part);
    return std::shared_ptr<const message_windows::MessagePositions>(std::move(positions));
}

Result<std::string> read_sms_message_records(sqlite3* db, std::string_view chat_identifier,
    const message_windows::MessagePositions& positions, std::span<const std::int64_t> keys)
{
    const auto& part = *static_cast<const PositionsPart*>(positions.reader_part.get());
    auto statement = core::Statement::prepare(db, detail::message_by_key_sql(part.message_columns));
    if (!statement)
        return backup::format::fail_store_read("Sorgu hazırlanamadı: " + statement.error().text(), "sms");
    AttachmentMap attachments;
    if (part.attachments_select) {
        auto each = QZ_TRY(prepare_attachments(db, *part.attachments_select + " WHERE j.message_id = ?1"));
        // A message listed twice (in two chats of the identifier) has its
        // attachments once.
        std::vector<std::int64_t> messages(keys.begin(), keys.end());
        std::sort(messages.begin(), messages.end());
        messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
        for (auto key : messages) {
            each.reset();
            if (auto bound = each.bind(1, key); !bound)
                return backup::format::fail_store_read("Sorgu başarısız: " + bound.error().text(), "sms");
            QZ_TRY_VOID(add_attachment_rows(each, attachments));
        }
        attachments.seal();
    }
    auto after_id = after_id_of(chat_identifier);
    std::string list = "[";
    for (auto key : keys) {
        statement->reset();
        if (auto bound = statement->bind(1, key); !bound)
            return backup::format::fail_store_read("Sorgu başarısız: " + bound.error().text(), "sms");
        auto row = statement->step();
        if (!row) return backup::format::fail_store_read("Sorgu başarısız: " + row.error().text(), "sms");
        // The positions were read from this connection's unchanged store:
        // each key has its row, which the list writes.
        if (!*row) continue;
        QZ_TRY_VOID(append_message_row(list, *statement, attachments, after_id));
    }
    return list.substr(1);
}

Result<std::vector<SmsMessage>> read_sms_messages(
    const backup::format::OpenedBackup& backup, std::string_view chat_identifier)
{
    auto handle = QZ_TRY(open_sms_db(backup));
    return read_sms_messages(handle.db(), chat_identifier);
}

} // namespace quarnel::readers::sms
