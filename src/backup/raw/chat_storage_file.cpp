#include "backup/raw/chat_storage_file.h"

#include "backup/format/backup_sqlite.h"
#include "backup/format/manifest_index.h"

#include <fmt/format.h>
#include <string>

namespace quarnel::backup::raw {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view standard_domains[] = {
    "AppDomainGroup-group.net.whatsapp.WhatsApp.shared",
    "AppDomain-net.whatsapp.WhatsApp",
};
constexpr std::string_view business_domains[] = {
    "AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared",
    "AppDomain-net.whatsapp.WhatsAppSMB",
};
// Either account: fragments, the last one catching containers of other names.
constexpr std::string_view any_account_fragments[] = {
    "group.net.whatsapp.WhatsApp.shared",
    "group.net.whatsapp.WhatsAppSMB.shared",
    "net.whatsapp.WhatsApp",
    "net.whatsapp.WhatsAppSMB",
    "whatsapp",
};

// None when the account's store is not there; a failure when it is there
// and cannot be read.
Result<std::optional<fs::path>> find_candidate(
    const format::OpenedBackup& backup, std::string_view domain, bool exact)
{
    if (!exact) return format::find_backup_file_like_domain(backup, domain, chat_storage_file_name);
    auto file_id = format::find_file_id(backup.index(), domain, chat_storage_file_name);
    if (!file_id) return fail(file_id.error().prefixed("Manifest query error: "));
    if (!*file_id) return std::optional<fs::path>();
    auto resolved = backup.resolve_file(**file_id);
    if (!resolved)
        return fail(format::store_failure(
            resolved.error().prefixed(fmt::format("{}: ", chat_storage_file_name)), "whatsapp"));
    return std::move(*resolved);
}

} // namespace

WhatsAppAccountType whatsapp_account_type(std::optional<std::string_view> text)
{
    if (text == "standard") return WhatsAppAccountType::Standard;
    if (text == "business") return WhatsAppAccountType::Business;
    return WhatsAppAccountType::Any;
}

ChatStorageCandidates chat_storage_candidates(WhatsAppAccountType account)
{
    switch (account) {
    case WhatsAppAccountType::Standard:
        return { standard_domains, true };
    case WhatsAppAccountType::Business:
        return { business_domains, true };
    case WhatsAppAccountType::Any:
        return { any_account_fragments, false };
    }
    return { any_account_fragments, false };
}

std::string_view chat_storage_store(WhatsAppAccountType account)
{
    return account == WhatsAppAccountType::Business ? "whatsapp_business" : "whatsapp";
}

std::string_view chat_storage_missing_text(WhatsAppAccountType account)
{
    switch (account) {
    case WhatsAppAccountType::Standard:
        return "WhatsApp Messenger veritabanı (ChatStorage.sqlite) bulunamadı.";
    case WhatsAppAccountType::Business:
        return "WhatsApp Business veritabanı (ChatStorage.sqlite) bulunamadı.";
    case WhatsAppAccountType::Any:
        return "WhatsApp veritabanı (ChatStorage.sqlite) bulunamadı.";
    }
    return "WhatsApp veritabanı (ChatStorage.sqlite) bulunamadı.";
}

Result<fs::path> locate_whatsapp_chat_storage_file(
    const format::OpenedBackup& backup, WhatsAppAccountType account)
{
    auto candidates = chat_storage_candidates(account);
    for (auto domain : candidates.domains) {
        auto path = QZ_TRY(find_candidate(backup, domain, candidates.exact));
        if (path) return std::move(*path);
    }
    return fail_as(ErrorCode::StoreMissing, std::string(chat_storage_missing_text(account)),
        { { "store", std::string(chat_storage_store(account)) },
            { "file", std::string(chat_storage_file_name) } });
}

} // namespace quarnel::backup::raw
