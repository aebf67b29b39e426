// The chats of an account's WhatsApp store and the accounts a backup holds.
// Blocks on the file system; a command worker, never the main thread.
#pragma once

#include "backup/format/opened_backup.h"
#include "readers/whatsapp/chat_store.h"
#include "readers/whatsapp/records.h"

#include <cstdint>
#include <vector>

namespace quarnel::readers::whatsapp {

// The chat sessions with a JID, newest last message first (undated ones
// last). A row whose values have unexpected types is left out and logged
// ("WhatsApp satırı N atlandı: ..."); a failure while stepping (a corrupt page)
// fails with "Query failed: {}". A date that is not a number leaves the row
// without a date. Fails with the texts of open_whatsapp_chat_storage and
// require_whatsapp_columns, "Prepare query failed: {}" or "Query failed: {}"
// (both STORE_UNREADABLE, store "whatsapp").
// The leads export and the unified contact summary read chats through it.
// A list shows the last message cut to list_preview_code_points; an export
// writes it whole.
enum class LastMessageText : std::uint8_t { Preview, Whole };
Result<std::vector<WhatsAppChat>> read_whatsapp_chats(const backup::format::OpenedBackup& backup,
    WhatsAppAccountType account, LastMessageText text = LastMessageText::Preview);
// The same on a store the caller opened, without the opener's texts.
Result<std::vector<WhatsAppChat>> read_whatsapp_chats(
    sqlite3* store, LastMessageText text = LastMessageText::Preview);

// The accounts whose store opens, standard first: "standard" / "WhatsApp
// Messenger" and "business" / "WhatsApp Business"; when neither opens but a
// store of another WhatsApp domain does, "standard" / "WhatsApp". Each with
// its number of chats with a JID (0 when it cannot be counted). Never fails.
// A store that is there and cannot be read fails the answer with its reason
// (StoreUnreadable): an account is never left out for it.
Result<std::vector<WhatsAppAccount>> get_available_whatsapp_accounts(
    const backup::format::OpenedBackup& backup);

} // namespace quarnel::readers::whatsapp
