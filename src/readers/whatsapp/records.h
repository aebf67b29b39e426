// The records of a backup's WhatsApp data as the page receives them: chats,
// accounts, messages, media and the result of an export. Plain values; each
// to_json writes the keys in the order the page reads them.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::readers::whatsapp {

// One chat session of an account's store.
struct WhatsAppChat {
    std::string jid; // ZCONTACTJID as stored, never empty
    // The partner name when it holds a non-blank character (untrimmed), else
    // "+" and the phone number of a personal chat, else the JID.
    std::string name;
    std::optional<std::string> phone_number; // personal chats: the JID without its server suffix
    bool is_group = false;
    std::int64_t unread_count = 0;
    std::optional<std::int64_t> last_message_date; // Unix milliseconds
    std::string last_message_date_formatted; // format_whatsapp_date, "Unknown" without a date
    std::int64_t message_count = 0;
    std::optional<std::string>
        last_message_text; // ZTEXT of the newest message; for a list, cut to list_preview_code_points
};

// An account a backup holds, one tab of the page.
struct WhatsAppAccount {
    std::string account_type; // "standard" or "business", passed back as accountType
    std::string display_name; // "WhatsApp Messenger", "WhatsApp Business" or "WhatsApp"
    std::int64_t chat_count = 0;
};

// One message of a chat.
struct WhatsAppMessage {
    std::int64_t id = 0; // Z_PK, what get_whatsapp_media takes
    std::string chat_jid; // the JID asked for
    // The text when not empty; else "[" + media_type_name + "]" for a media
    // type of 1 or more; else none.
    std::optional<std::string> text;
    std::optional<std::int64_t> timestamp; // Unix milliseconds
    std::string formatted_date;
    bool is_from_me = false;
    std::int64_t status = 0;
    std::int64_t media_type = 0;
    std::string media_type_name;
    // Who sent it: in a group, the member (its name when the store has one,
    // else its JID); otherwise ZFROMJID when not empty.
    std::optional<std::string> sender_name;
};

// The media file of a message, as a data URL.
struct WhatsAppMedia {
    std::string data_url; // "data:" + mime_type + ";base64," + the bytes
    std::string mime_type;
};

// What the CSV, JSON and leads exports report.
struct WhatsAppExportResult {
    std::uint64_t exported_chats_count = 0;
    std::uint64_t total_messages_count = 0;
    std::string export_path; // as text; invalid UTF-8 replaced
};

// Keys jid, name, phoneNumber, isGroup, unreadCount, lastMessageDate,
// lastMessageDateFormatted, messageCount, lastMessageText.
Json to_json(const WhatsAppChat& chat);
// Keys accountType, displayName, chatCount.
Json to_json(const WhatsAppAccount& account);
// Keys id, chatJid, text, timestamp, formattedDate, isFromMe, status,
// mediaType, mediaTypeName, senderName.
Json to_json(const WhatsAppMessage& message);
// Keys dataUrl, mimeType.
Json to_json(const WhatsAppMedia& media);
// Keys exportedChatsCount, totalMessagesCount, exportPath.
Json to_json(const WhatsAppExportResult& result);

} // namespace quarnel::readers::whatsapp
