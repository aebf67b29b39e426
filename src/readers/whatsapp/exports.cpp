#include "readers/whatsapp/exports.h"

#include "core/sqlite.h"
#include "core/utf8.h"
#include "platform/fs.h"
#include "readers/whatsapp/chats.h"
#include "readers/whatsapp/messages.h"
#include "readers/whatsapp/text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sqlite3.h>
#include <system_error>

namespace quarnel::readers::whatsapp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::size_t max_stem_bytes = 120;

Result<void> create_export_folder(const fs::path& output_dir)
{
    std::error_code error;
    fs::create_directories(output_dir, error);
    if (error) return fail("Failed to create export folder: " + os_error_text(error));
    return {};
}

// "{stem}.csv", or "{stem}_2.csv" and on when an earlier chat of the same
// export took the name.
std::string unique_csv_name(const std::string& stem, std::set<std::string>& taken)
{
    auto name = stem + ".csv";
    for (int n = 2; !taken.insert(name).second; ++n)
        name = fmt::format("{}_{}.csv", stem, n);
    return name;
}

std::string chat_csv(const std::vector<WhatsAppMessage>& messages)
{
    std::string csv(byte_order_mark);
    csv += "ID,Date (UTC),Direction,Sender,Type,Message\n";
    for (const auto& m : messages)
        csv += fmt::format("{},\"{}\",\"{}\",\"{}\",\"{}\",\"{}\"\n", m.id, m.formatted_date,
            m.is_from_me ? "Outgoing" : "Incoming", csv_escape(m.sender_name.value_or("")),
            csv_escape(m.media_type_name), csv_escape(m.text.value_or("")));
    return csv;
}

std::string leads_csv(const std::vector<WhatsAppChat>& chats)
{
    std::string csv(byte_order_mark);
    csv += "Phone Number,Contact Name,Is Group,Total Messages,Unread Count,Last Active Date (UTC),Last "
           "Message "
           "Preview\n";
    for (const auto& c : chats)
        csv += fmt::format("\"{}\",\"{}\",\"{}\",{},{},\"{}\",\"{}\"\n",
            csv_escape(c.phone_number.value_or("")), csv_escape(c.name), c.is_group ? "Yes" : "No",
            c.message_count, c.unread_count, c.last_message_date_formatted,
            csv_escape(c.last_message_text.value_or("")));
    return csv;
}

std::string path_text(const fs::path& path)
{
    return core::path_to_utf8_lossy(path);
}

} // namespace

std::string csv_escape(std::string_view text)
{
    auto start = detail::leading_white_space(text);
    bool formula_like
        = start < text.size() && std::string_view("=+-@").find(text[start]) != std::string_view::npos;
    std::string out;
    out.reserve(text.size() + 1);
    if (formula_like) out += '\'';
    for (char c : text) {
        if (c == '"')
            out += "\"\"";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::string csv_file_stem_for_jid(std::string_view jid)
{
    std::string stem;
    for (std::size_t at = 0; at < jid.size();) {
        auto code_point = detail::code_point_at(jid, at);
        auto c = code_point.value;
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        stem += kept ? static_cast<char>(c) : '_';
        at += code_point.length;
    }
    auto first = stem.find_first_not_of('_');
    if (first == std::string::npos) return "chat_export";
    stem = stem.substr(first, stem.find_last_not_of('_') - first + 1);
    // JIDs are short; a longer one would make a name the file system refuses.
    if (stem.size() > max_stem_bytes) stem.resize(max_stem_bytes);
    return stem;
}

Result<void> write_export_file_atomic(const fs::path& target, std::string_view bytes)
{
    auto folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("Failed to create folder: " + os_error_text(error));

    auto file = platform::AtomicFile::create(target, platform::default_file_mode());
    if (!file) return fail("Failed to write temporary file: " + file.error().os_text());
    if (auto written = file->write(bytes); !written)
        return fail("Failed to write temporary file: " + written.error().os_text());
    if (auto committed = file->commit(); !committed) {
        auto stage = committed.error().operation == "rename" ? "Failed to finalize file: "
                                                             : "Failed to write temporary file: ";
        return fail(stage + committed.error().os_text());
    }
    return {};
}

Result<WhatsAppExportResult> write_whatsapp_csv_export(const backup::format::OpenedBackup& backup,
    const std::vector<std::string>& chat_jids, const fs::path& output_dir, WhatsAppAccountType account)
{
    QZ_TRY_VOID(create_export_folder(output_dir));
    auto store = QZ_TRY(open_whatsapp_chat_storage(backup, account));
    WhatsAppExportResult result { .export_path = path_text(output_dir) };
    std::set<std::string> taken;
    for (const auto& jid : chat_jids) {
        auto messages = QZ_TRY(read_whatsapp_messages(store.db(), jid));
        if (messages.empty()) continue;
        auto name = unique_csv_name(csv_file_stem_for_jid(jid), taken);
        QZ_TRY_VOID(write_export_file_atomic(output_dir / name, chat_csv(messages)));
        result.exported_chats_count += 1;
        result.total_messages_count += messages.size();
    }
    return result;
}

Result<WhatsAppExportResult> write_whatsapp_json_export(const backup::format::OpenedBackup& backup,
    const std::vector<std::string>& chat_jids, const fs::path& output_dir, WhatsAppAccountType account)
{
    QZ_TRY_VOID(create_export_folder(output_dir));
    auto store = QZ_TRY(open_whatsapp_chat_storage(backup, account));
    // nlohmann::json keeps an object's keys in byte order.
    auto chats = nlohmann::json::array();
    std::uint64_t total = 0;
    for (const auto& jid : chat_jids) {
        auto messages = QZ_TRY(read_whatsapp_messages(store.db(), jid));
        auto list = nlohmann::json::array();
        for (const auto& message : messages)
            list.push_back(nlohmann::json(to_json(message)));
        total += messages.size();
        chats.push_back(
            { { "chatJid", jid }, { "messageCount", messages.size() }, { "messages", std::move(list) } });
    }
    store.close();
    std::string text;
    try {
        text = chats.dump(2);
    } catch (const nlohmann::json::exception& error) {
        return fail(fmt::format("Failed to serialize JSON: {}", error.what()));
    }
    auto target = output_dir / "whatsapp_export.json";
    QZ_TRY_VOID(write_export_file_atomic(target, text));
    return WhatsAppExportResult { chat_jids.size(), total, path_text(target) };
}

Result<WhatsAppExportResult> export_whatsapp_leads(
    const backup::format::OpenedBackup& backup, const fs::path& output_dir, WhatsAppAccountType account)
{
    QZ_TRY_VOID(create_export_folder(output_dir));
    auto chats = QZ_TRY(read_whatsapp_chats(backup, account));
    auto target = output_dir / "whatsapp_customer_leads.csv";
    QZ_TRY_VOID(write_export_file_atomic(target, leads_csv(chats)));
    return WhatsAppExportResult { chats.size(), 0, path_text(target) };
}

namespace {

using SqliteBackup = std::unique_ptr<sqlite3_backup, core::CFree<sqlite3_backup_finish>>;

// SQLite's online backup of `from` into the file at `path`, then the copy
// set to a rollback journal, so that the one file holds everything.
Result<void> copy_database(sqlite3* from, const fs::path& path)
{
    auto to = QZ_TRY(core::open_sqlite_for_writing(path));
    SqliteBackup copy(sqlite3_backup_init(to.get(), "main", from, "main"));
    if (!copy) return fail(core::sqlite_error_text(to.get(), sqlite3_errcode(to.get())));
    int rc = sqlite3_backup_step(copy.get(), -1);
    copy.reset();
    if (rc != SQLITE_DONE) return fail(core::sqlite_error_text(to.get(), rc));
    QZ_TRY_VOID(core::execute_sql(to.get(), "PRAGMA journal_mode=DELETE"));
    return {};
}

} // namespace

Result<std::string> export_whatsapp_database(
    const backup::format::OpenedBackup& backup, WhatsAppAccountType account, platform::Dialogs& dialogs)
{
    QZ_TRY(backup::raw::locate_whatsapp_chat_storage_file(backup, account));
    auto chosen = dialogs.save_file({ .title = "ChatStorage.sqlite Dosyasını Kaydet",
        .suggested_name = "ChatStorage.sqlite",
        .start_dir = {} });
    if (!chosen) return fail("CANCELLED");
    auto store = QZ_TRY(open_whatsapp_chat_storage(backup, account));

    auto copy_failed = [](std::string text) { return fail("Dosya kopyalanamadı: " + text); };
    auto file = platform::AtomicFile::create(*chosen, platform::default_file_mode());
    if (!file) return copy_failed(file.error().os_text());
    if (auto copied = copy_database(store.db(), file->temporary_path()); !copied) {
        file->discard();
        return copy_failed(copied.error().text());
    }
    if (auto committed = file->commit(); !committed) return copy_failed(committed.error().os_text());
    return path_text(*chosen);
}

} // namespace quarnel::readers::whatsapp
