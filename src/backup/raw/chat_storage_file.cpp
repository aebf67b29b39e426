#include "backup/raw/chat_storage_file.h"

#include "backup/format/backup_sqlite.h"
#include "backup/format/manifest_index.h"
#include "backup/format/opened_backup.h"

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

std::optional<fs::path> find_in_exact_domains(
    const fs::path& backup_folder, std::span<const char* const> domains)
{
    auto backup = format::OpenedBackup::open(backup_folder);
    if (!backup) return std::nullopt;
    for (const char* domain : domains) {
        auto file_id = format::find_file_id(backup->index(), domain, chat_storage_file_name);
        if (!file_id || !*file_id) continue;
        if (auto path = backup->resolve(**file_id)) return path;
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
