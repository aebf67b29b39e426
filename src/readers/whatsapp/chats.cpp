#include "readers/whatsapp/chats.h"

#include "backup/format/backup_sqlite.h"
#include "core/log.h"
#include "core/sqlite.h"
#include "core/sqlite_columns.h"
#include "core/utf8.h"
#include "readers/whatsapp/text.h"

#include <algorithm>
#include <fmt/format.h>

namespace quarnel::readers::whatsapp {

namespace {

// The server parts of WhatsApp's JIDs: single users and groups.
constexpr std::string_view personal_suffix = "@s.whatsapp.net";
constexpr std::string_view group_suffix = "@g.us";

std::string chats_sql(const ColumnSet& message_columns, LastMessageText text)
{
    // For a list SQLite cuts the text by characters: one more than a list
    // shows tells whether it was longer, and a long text never leaves the
    // store whole.
    std::string column = text == LastMessageText::Preview
        ? fmt::format("substr(m.ZTEXT, 1, {})", core::list_preview_code_points + 1)
        : std::string("m.ZTEXT");
    std::string last_text = message_columns.contains("ZTEXT")
        ? fmt::format("(SELECT {} FROM ZWAMESSAGE m WHERE m.ZCHATSESSION = s.Z_PK "
                      "ORDER BY m.ZMESSAGEDATE DESC LIMIT 1)",
            column)
        : "NULL";
    return fmt::format(
        "SELECT s.Z_PK, COALESCE(s.ZCONTACTJID, ''), COALESCE(s.ZPARTNERNAME, ''), "
        "COALESCE(s.ZUNREADCOUNT, 0), s.ZLASTMESSAGEDATE, COALESCE(s.ZMESSAGECOUNTER, 0), {} as lastText "
        "FROM ZWACHATSESSION s WHERE s.ZCONTACTJID IS NOT NULL AND s.ZCONTACTJID != '' "
        "ORDER BY s.ZLASTMESSAGEDATE DESC",
        last_text);
}

// Every occurrence of the suffix goes, as WhatsApp's own exports do.
std::string without_suffix(std::string_view jid, std::string_view suffix)
{
    std::string out;
    for (std::size_t at = 0;;) {
        auto found = jid.find(suffix, at);
        out.append(jid.substr(at, found - at));
        if (found == std::string_view::npos) return out;
        at = found + suffix.size();
    }
}

Result<WhatsAppChat> chat_from_row(const core::Statement& row, LastMessageText text)
{
    QZ_TRY(core::integer_column(row, 0));
    WhatsAppChat chat;
    chat.jid = QZ_TRY(core::text_column(row, 1));
    auto partner = QZ_TRY(core::text_column(row, 2));
    chat.unread_count = QZ_TRY(core::integer_column(row, 3));
    auto date = readable_whatsapp_date(row, 4);
    chat.message_count = QZ_TRY(core::integer_column(row, 5));
    if (auto last_text = QZ_TRY(core::optional_text_column(row, 6)))
        chat.last_message_text = text == LastMessageText::Preview
            ? core::cut_to_code_points(std::move(*last_text), core::list_preview_code_points)
            : std::move(*last_text);

    chat.is_group = chat.jid.ends_with(group_suffix);
    if (chat.jid.ends_with(personal_suffix)) chat.phone_number = without_suffix(chat.jid, personal_suffix);
    if (!detail::is_blank(partner))
        chat.name = std::move(partner);
    else if (chat.phone_number)
        chat.name = "+" + *chat.phone_number;
    else
        chat.name = chat.jid;
    if (date) chat.last_message_date = whatsapp_date_to_unix_ms(*date);
    chat.last_message_date_formatted = format_whatsapp_date(date);
    return chat;
}

// The number of chats with a JID; 0 when it cannot be counted.
std::int64_t count_chats(sqlite3* db)
{
    auto statement = core::Statement::prepare(
        db, "SELECT COUNT(*) FROM ZWACHATSESSION WHERE ZCONTACTJID IS NOT NULL AND ZCONTACTJID != ''");
    if (!statement) return 0;
    auto has_row = statement->step();
    if (!has_row || !*has_row) return 0;
    return statement->int64(0);
}

} // namespace

Result<std::vector<WhatsAppChat>> read_whatsapp_chats(
    const backup::format::OpenedBackup& backup, WhatsAppAccountType account, LastMessageText text)
{
    auto store = QZ_TRY(open_whatsapp_chat_storage(backup, account));
    return read_whatsapp_chats(store.db(), text);
}

namespace {

Result<std::vector<WhatsAppChat>> read_chats(sqlite3* store, LastMessageText text)
{
    QZ_TRY(require_whatsapp_columns(store, "ZWACHATSESSION",
        { "Z_PK", "ZCONTACTJID", "ZPARTNERNAME", "ZUNREADCOUNT", "ZLASTMESSAGEDATE", "ZMESSAGECOUNTER" }));
    auto message_columns
        = QZ_TRY(require_whatsapp_columns(store, "ZWAMESSAGE", { "ZCHATSESSION", "ZMESSAGEDATE" }));

    auto statement = core::Statement::prepare(store, chats_sql(message_columns, text));
    if (!statement)
        return backup::format::fail_store_read(
            "Prepare query failed: " + statement.error().text(), "whatsapp");

    std::vector<WhatsAppChat> chats;
    for (std::size_t index = 0;; ++index) {
        auto has_row = statement->step();
        if (!has_row)
            return backup::format::fail_store_read("Query failed: " + has_row.error().text(), "whatsapp");
        if (!*has_row) break;
        auto chat = chat_from_row(*statement, text);
        if (!chat) {
            log::warn(log_target, "WhatsApp satırı {} atlandı: {}", index, chat.error().text());
            continue;
        }
        chats.push_back(std::move(*chat));
    }
    // SQLite sorts a date stored as text above every number; a chat whose
    // date could not be read is undated, and undated ones go last, in the
    // database's order.
    std::stable_partition(chats.begin(), chats.end(),
        [](const WhatsAppChat& chat) { return chat.last_message_date.has_value(); });
    return chats;
}

} // namespace

Result<std::vector<WhatsAppChat>> read_whatsapp_chats(sqlite3* store, LastMessageText text)
{
    return read_whatsapp_store(store, [&] { return read_chats(store, text); });
}

Result<std::vector<WhatsAppAccount>> get_available_whatsapp_accounts(
    const backup::format::OpenedBackup& backup)
{
    struct Account {
        WhatsAppAccountType type;
        std::string_view text;
        std::string_view display_name;
    };
    static constexpr Account accounts[] = {
        { WhatsAppAccountType::Standard, "standard", "WhatsApp Messenger" },
        { WhatsAppAccountType::Business, "business", "WhatsApp Business" },
    };
    std::vector<WhatsAppAccount> found;
    auto unreadable = [](const Result<backup::format::BackupSqliteHandle>& store) {
        return !store && !store.error().is(ErrorCode::StoreMissing);
    };
    for (const auto& account : accounts) {
        auto store = open_whatsapp_chat_storage(backup, account.type);
        if (unreadable(store)) return fail(backup::format::store_failure(store.error(), "whatsapp"));
        if (store)
            found.push_back(
                { std::string(account.text), std::string(account.display_name), count_chats(store->db()) });
    }
    if (found.empty()) {
        auto store = open_whatsapp_chat_storage(backup, WhatsAppAccountType::Any);
        if (unreadable(store)) return fail(backup::format::store_failure(store.error(), "whatsapp"));
        if (store) found.push_back({ "standard", "WhatsApp", count_chats(store->db()) });
    }
    return found;
}

} // namespace quarnel::readers::whatsapp
