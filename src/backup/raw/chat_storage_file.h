// Where a backup keeps a WhatsApp account's chat database, "ChatStorage.sqlite".
//
// The standard and the business app each keep theirs in their own app group
// container and, on older devices, in their app container; the domains are
// matched exactly, since the business app's identifier begins with the
// standard app's and a fragment match would hand one account's chats out as
// the other's. Asked without an account type, either account's database
// will do and the domains are matched as fragments, as far as "whatsapp".
// The WhatsApp readers (readers/whatsapp/) open the database by the same
// table of candidates.
//
// Blocks on the file system (and, for an unlocked encrypted backup, on the
// decryption of the file); never the main thread.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace quarnel::backup::raw {

inline constexpr std::string_view chat_storage_file_name = "ChatStorage.sqlite";

// Which account's database: the `accountType` texts "standard" and
// "business" exactly; any other text, or none, is Any.
enum class WhatsAppAccountType : std::uint8_t { Standard, Business, Any };

WhatsAppAccountType whatsapp_account_type(std::optional<std::string_view> text);

// Where the account's database may lie, in the order tried: exact domains
// for one account; for Any, domain fragments (the shortest domain that
// contains one wins).
struct ChatStorageCandidates {
    std::span<const std::string_view> domains;
    bool exact = true;
};
ChatStorageCandidates chat_storage_candidates(WhatsAppAccountType account);

// "WhatsApp Messenger veritabanı (ChatStorage.sqlite) bulunamadı."
// (standard), "WhatsApp Business veritabanı (ChatStorage.sqlite) bulunamadı."
// (business) or "WhatsApp veritabanı (ChatStorage.sqlite) bulunamadı.".
std::string_view chat_storage_missing_text(WhatsAppAccountType account);
// The store the page names for the account's database: "whatsapp" or "whatsapp_business".
std::string_view chat_storage_store(WhatsAppAccountType account);

// The readable "ChatStorage.sqlite" of the account, decrypted when the
// backup is encrypted and unlocked; never a "-wal" or "-shm" companion. A
// lookup that fails counts as finding nothing. Fails with the account's
// chat_storage_missing_text.
Result<std::filesystem::path> locate_whatsapp_chat_storage_file(
    const format::OpenedBackup& backup, WhatsAppAccountType account);

} // namespace quarnel::backup::raw
