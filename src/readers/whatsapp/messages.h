// The messages of one WhatsApp chat, as the message view and the exports
// read them. The query follows the store's schema, which differs between
// WhatsApp versions: optional columns are read only where the store has them.
// Blocks on the file system; a command worker, never the main thread.
#pragma once

#include "backup/format/opened_backup.h"
#include "readers/message_windows/kept_messages.h"
#include "readers/whatsapp/chat_store.h"
#include "readers/whatsapp/records.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::whatsapp {

// "Text" (0), "Photo" (1), "Video" (2), "Audio/Voice" (3), "Location" (5),
// "Group event" (6), "Document" (8), "Sticker" (15), else "Media (N)". A
// group event is no media: its placeholder text names the event.
std::string whatsapp_media_type_name(std::int64_t media_type);

// The name of a row by its type and, for a system row (type 10), by its
// subtype (ZGROUPEVENTTYPE): "End-to-end encryption notice" for subtype 2;
// any other row as whatsapp_media_type_name names its type ("Media (10)"
// for a system row whose subtype no store has shown). The message list, its
// JSON and the exports (CSV Type and Message, JSON) all name rows so.
std::string whatsapp_message_type_name(std::int64_t media_type, std::optional<std::int64_t> subtype);

// The messages of the chat whose JID is `chat_jid`, oldest first (undated
// ones before the rest); none for a JID that matches no chat. A row whose
// values have unexpected types is left out and logged ("WhatsApp mesaj
// satırı N atlandı: ..."); a failure while stepping (a corrupt page)
// fails with "Query failed: {}". A date that is not a number leaves the
// message without a date.
// Fails with the texts of open_whatsapp_chat_storage and
// require_whatsapp_columns, "Prepare query failed: {}" or "Query failed: {}"
// (both STORE_UNREADABLE, store "whatsapp").
Result<std::vector<WhatsAppMessage>> read_whatsapp_messages(
    const backup::format::OpenedBackup& backup, std::string_view chat_jid, WhatsAppAccountType account);
// The same on a store the caller opened (an export reads many chats from one
// open), without the opener's texts.
Result<std::vector<WhatsAppMessage>> read_whatsapp_messages(sqlite3* store, std::string_view chat_jid);

// The same list as the compact JSON text of its records (append_json), each
// written from its row as it is read: no record is kept, so the list costs
// about its text. What the message view asks for.
Result<std::string> read_whatsapp_messages_json(
    const backup::format::OpenedBackup& backup, std::string_view chat_jid, WhatsAppAccountType account);

// The same on a store that is already open.
Result<std::string> read_whatsapp_messages_json(sqlite3* store, std::string_view chat_jid);

// The chat's order and counts without its records, for its windows
// (message_windows::MessagePositions; a key is a message's rowid, the counts
// those of the records as `keys` reads them): the rows of the list's
// statement without its order, each written as the list writes it (a row the
// list leaves out is left out, logged as it logs it), then in the list's
// order: by date, messages without one first, equal dates in the order read,
// as SQLite's sort keeps them. None when a date is neither a number nor
// NULL, or the messages have no rowid: the whole list answers then. Fails
// as read_whatsapp_messages.
Result<std::shared_ptr<const message_windows::MessagePositions>> read_whatsapp_message_positions(
    sqlite3* store, std::string_view chat_jid, const message_windows::MessageRecordKeys& keys);

// The records of `keys` (rowids of the chat's positions, read from the same
// store), separated by commas, each byte for byte as
// read_whatsapp_messages_json writes it.
Result<std::string> read_whatsapp_message_records(
    sqlite3* store, std::string_view chat_jid, std::span<const std::int64_t> keys);

// The messages of every chat of `chat_jids` in one statement, handed to
// `each` one by one with the chat's place in the list: the chats in the
// list's order (a JID listed twice is read twice), each oldest first as
// read_whatsapp_messages gives them, never held together. A failure of
// `each` ends the read with that failure; otherwise the texts of
// read_whatsapp_messages.
Result<void> for_each_whatsapp_message(sqlite3* store, const std::vector<std::string>& chat_jids,
    const std::function<Result<void>(std::size_t chat, WhatsAppMessage message)>& each);

} // namespace quarnel::readers::whatsapp
