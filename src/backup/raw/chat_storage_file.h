// Where a backup keeps a WhatsApp account's chat database, "ChatStorage.sqlite".
//
// The standard and the business app each keep theirs in their own app group
// container and, on older devices, in their app container; the domains are
// matched exactly, since the business app's identifier begins with the
// standard app's and a fragment match would hand one account's chats out as
// the other's. Asked without an account type, either account's database
// will do and the domains are matched as fragments, as far as "whatsapp".
//
// Blocks on the file system (and, for an unlocked encrypted backup, on the
// decryption of the file); never the main thread.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quarnel::backup::raw {

inline constexpr std::string_view chat_storage_file_name = "ChatStorage.sqlite";

// The readable "ChatStorage.sqlite" of the account ("standard", "business";
// any other text or none: either), decrypted when the backup is encrypted and
// unlocked. A lookup that fails counts as finding nothing. Fails with
// "WhatsApp Messenger veritabanı (ChatStorage.sqlite) bulunamadı."
// (standard), "WhatsApp Business veritabanı (ChatStorage.sqlite) bulunamadı."
// (business) or "WhatsApp veritabanı (ChatStorage.sqlite) bulunamadı.".
Result<std::filesystem::path> locate_whatsapp_chat_storage_file(
    const std::filesystem::path& backup_folder, std::optional<std::string_view> account_type);

} // namespace quarnel::backup::raw
