/*
 * Turns each WhatsApp record into a JSON object by copying its fields under fixed camelCase keys;
 * values arrive already formatted, and an optional field keeps its key even when it holds nothing.
 */
#include "readers/whatsapp/records.h"

#include "core/json_text.h"

namespace quarnel::readers::whatsapp {

using core::optional_json;

Json to_json(const WhatsAppChat& chat)
{
    Json json = Json::object();
    json["jid"] = chat.jid;
    json["name"] = chat.name;
    json["phoneNumber"] = optional_json(chat.phone_number);
    json["isGroup"] = chat.is_group;
    json["unreadCount"] = chat.unread_count;
    json["lastMessageDate"] = optional_json(chat.last_message_date);
    json["lastMessageDateFormatted"] = chat.last_message_date_formatted;
    json["messageCount"] = chat.message_count;
    json["lastMessageText"] = optional_json(chat.last_message_text);
    return json;
}

Json to_json(const WhatsAppAccount& account)
{
    Json json = Json::object();
    json["accountType"] = account.account_type;
    json["displayName"] = account.display_name;
    json["chatCount"] = account.chat_count;
    return json;
}

// append_message_row in messages.cpp writes this same object by hand, straight from a row, so a
// key added, renamed or moved here has to change there too, or the two forms of a message differ.
Json to_json(const WhatsAppMessage& message)
{
    Json json = Json::object();
    json["id"] = message.id;
    json["chatJid"] = message.chat_jid;
    // The placeholder is already in place: message_from_row gives an empty text of type 1 the
    // value "[Photo]", while type 0 stays without text.
    json["text"] = optional_json(message.text);
    json["timestamp"] = optional_json(message.timestamp);
    json["formattedDate"] = message.formatted_date;
    json["isFromMe"] = message.is_from_me;
    json["status"] = message.status;
    json["mediaType"] = message.media_type;
    json["mediaTypeName"] = message.media_type_name;
    json["senderName"] = optional_json(message.sender_name);
    return json;
}

Json to_json(const WhatsAppMedia& media)
{
    Json json = Json::object();
    json["dataUrl"] = media.data_url;
    json["mimeType"] = media.mime_type;
    return json;
}

Json to_json(const WhatsAppExportResult& result)
{
    Json json = Json::object();
    json["exportedChatsCount"] = result.exported_chats_count;
    json["totalMessagesCount"] = result.total_messages_count;
    // Copied as it stands, so invalid UTF-8 has to be replaced before the record gets here.
    json["exportPath"] = result.export_path;
    return json;
}

} // namespace quarnel::readers::whatsapp
