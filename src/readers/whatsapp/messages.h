// The messages of one WhatsApp chat, as the message view and the exports
// read them. The query follows the store's schema, which differs between
// WhatsApp versions: optional columns are read only where the store has them.
// Blocks on the file system; a command worker, never the main thread.
#pragma once

#include "backup/format/opened_backup.h"
#include "readers/whatsapp/chat_store.h"
#include "readers/whatsapp/records.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::whatsapp {

// "Text" (0), "Photo" (1), "Video" (2), "Audio/Voice" (3), "Location" (5),
// "Document" (8), "Sticker" (15), else "Media (N)".
std::string whatsapp_media_type_name(std::int64_t media_type);

// The messages of the chat whose JID is `chat_jid`, oldest first (undated
// ones before the rest); none for a JID that matches no chat. A row whose
// values have unexpected types is left out and logged ("WhatsApp mesaj
// satırı N atlandı: ..."); a failure while stepping ends the list there.
// Fails with the texts of open_whatsapp_chat_storage and
// require_whatsapp_columns, "Prepare query failed: {}" or "Query failed: {}".
Result<std::vector<WhatsAppMessage>> read_whatsapp_messages(
    const backup::format::OpenedBackup& backup, std::string_view chat_jid, WhatsAppAccountType account);
// The same on a store the caller opened (an export reads many chats from one
// open), without the opener's texts.
Result<std::vector<WhatsAppMessage>> read_whatsapp_messages(sqlite3* store, std::string_view chat_jid);

} // namespace quarnel::readers::whatsapp
