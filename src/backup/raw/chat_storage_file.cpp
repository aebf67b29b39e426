#include "backup/raw/chat_storage_file.h"

#include "backup/format/backup_sqlite.h"
#include "backup/format/file_resolution.h"
#include "core/handles.h"

#include <span>
#include <sqlite3.h>
#include <string>

namespace quarnel::backup::raw {

namespace fs = std::filesystem;

namespace {

constexpr const char* standard_domains[] = {
    "AppDomainGroup-group.net.whatsapp.WhatsApp.shared",
    "AppDomain-net.whatsapp.WhatsApp",
};
constexpr const char* business_domains[] = {
    "AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared",
    "AppDomain-net.whatsapp.WhatsAppSMB",
};
// Either account: fragments, the last one catching containers of other names.
constexpr const char* any_account_fragments[] = {
    "group.net.whatsapp.WhatsApp.shared",
    "group.net.whatsapp.WhatsAppSMB.shared",
    "net.whatsapp.WhatsApp",
    "net.whatsapp.WhatsAppSMB",
    "whatsapp",
};

// The file ID of the database in exactly that domain; none when the index
// has no such row or cannot be read.
std::optional<std::string> file_id_in_domain(sqlite3* index, const char* domain)
{
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(
        index, "SELECT fileID FROM Files WHERE domain = ?1 AND relativePath = ?2 LIMIT 1", -1, &raw, nullptr);
    core::SqliteStmt statement(raw);
    if (!statement) return std::nullopt;
    if (sqlite3_bind_text(raw, 1, domain, -1, SQLITE_STATIC) != SQLITE_OK
        || sqlite3_bind_text(raw, 2, chat_storage_file_name.data(),
               static_cast<int>(chat_storage_file_name.size()), SQLITE_STATIC)
            != SQLITE_OK)
        return std::nullopt;
    if (sqlite3_step(raw) != SQLITE_ROW || sqlite3_column_type(raw, 0) != SQLITE_TEXT) return std::nullopt;
    auto text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)));
}

std::optional<fs::path> find_in_exact_domains(
    const fs::path& backup_folder, std::span<const char* const> domains)
{
    auto index = format::open_manifest_db(backup_folder);
    if (!index) return std::nullopt;
    for (const char* domain : domains) {
        auto file_id = file_id_in_domain(index->get(), domain);
        if (!file_id) continue;
        if (auto path = format::resolve_backup_file(backup_folder, *file_id)) return path;
    }
    return std::nullopt;
}

std::optional<fs::path> find_in_any_account(const fs::path& backup_folder)
{
    for (const char* fragment : any_account_fragments) {
        auto found = format::find_backup_file_like_domain(backup_folder, fragment, chat_storage_file_name);
        if (found && *found) return **found;
    }
    return std::nullopt;
}

} // namespace

Result<fs::path> locate_whatsapp_chat_storage_file(
    const fs::path& backup_folder, std::optional<std::string_view> account_type)
{
    if (account_type == "standard") {
        if (auto path = find_in_exact_domains(backup_folder, standard_domains)) return *path;
        return fail(std::string("WhatsApp Messenger veritabanı (ChatStorage.sqlite) bulunamadı."));
    }
    if (account_type == "business") {
        if (auto path = find_in_exact_domains(backup_folder, business_domains)) return *path;
        return fail(std::string("WhatsApp Business veritabanı (ChatStorage.sqlite) bulunamadı."));
    }
    if (auto path = find_in_any_account(backup_folder)) return *path;
    return fail(std::string("WhatsApp veritabanı (ChatStorage.sqlite) bulunamadı."));
}

} // namespace quarnel::backup::raw
