#include "readers/sms/sms_records.h"

namespace quarnel::readers::sms {

namespace {

template<typename T> Json or_null(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

const char* text_status_name(TextStatus status)
{
    switch (status) {
    case TextStatus::Decoded:
        return "decoded";
    case TextStatus::AttributedBodyFallback:
        return "attributedBodyFallback";
    case TextStatus::Empty:
        return "empty";
    }
    return "empty";
}

Json to_json(const SmsConversation& c)
{
    return Json { { "chatIdentifier", c.chat_identifier }, { "displayName", or_null(c.display_name) },
        { "isGroup", c.is_group }, { "service", c.service },
        { "lastMessageText", or_null(c.last_message_text) },
        { "lastMessageDate", or_null(c.last_message_date) },
        { "lastMessageDateFormatted", c.last_message_date_formatted }, { "messageCount", c.message_count },
        { "unreadCount", c.unread_count } };
}

Json to_json(const SmsAttachment& a)
{
    return Json { { "filename", or_null(a.filename) }, { "mimeType", or_null(a.mime_type) },
        { "transferName", or_null(a.transfer_name) } };
}

Json to_json(const SmsMessage& m)
{
    return Json { { "id", m.id }, { "chatIdentifier", m.chat_identifier }, { "text", or_null(m.text) },
        { "timestamp", or_null(m.timestamp) }, { "formattedDate", m.formatted_date },
        { "isFromMe", m.is_from_me }, { "isImessage", m.is_imessage }, { "service", m.service },
        { "senderId", or_null(m.sender_id) }, { "textStatus", text_status_name(m.text_status) },
        { "attachmentCount", m.attachments.size() }, { "attachments", to_json(m.attachments) } };
}

} // namespace quarnel::readers::sms
