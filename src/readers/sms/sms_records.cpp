#include "readers/sms/sms_records.h"

#include "core/json_text.h"

namespace quarnel::readers::sms {

using core::optional_json;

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
    return Json { { "chatIdentifier", c.chat_identifier }, { "displayName", optional_json(c.display_name) },
        { "isGroup", c.is_group }, { "service", c.service },
        { "lastMessageText", optional_json(c.last_message_text) },
        { "lastMessageDate", optional_json(c.last_message_date) },
        { "lastMessageDateFormatted", c.last_message_date_formatted }, { "messageCount", c.message_count },
        { "unreadCount", c.unread_count } };
}

Json to_json(const SmsAttachment& a)
{
    return Json { { "filename", optional_json(a.filename) }, { "mimeType", optional_json(a.mime_type) },
        { "transferName", optional_json(a.transfer_name) } };
}

Json to_json(const SmsMessage& m)
{
    return Json { { "id", m.id }, { "chatIdentifier", m.chat_identifier }, { "text", optional_json(m.text) },
        { "timestamp", optional_json(m.timestamp) }, { "formattedDate", m.formatted_date },
        { "isFromMe", m.is_from_me }, { "isImessage", m.is_imessage }, { "service", m.service },
        { "senderId", optional_json(m.sender_id) }, { "textStatus", text_status_name(m.text_status) },
        { "attachmentCount", m.attachments.size() }, { "attachments", to_json(m.attachments) } };
}

void append_json(std::string& out, const SmsMessage& m)
{
    using core::append_json_value;
    out += "{\"id\":";
    append_json_value(out, m.id);
    out += ",\"chatIdentifier\":";
    append_json_value(out, std::string_view(m.chat_identifier));
    out += ",\"text\":";
    append_json_value(out, m.text);
    out += ",\"timestamp\":";
    append_json_value(out, m.timestamp);
    out += ",\"formattedDate\":";
    append_json_value(out, std::string_view(m.formatted_date));
    out += ",\"isFromMe\":";
    append_json_value(out, m.is_from_me);
    out += ",\"isImessage\":";
    append_json_value(out, m.is_imessage);
    out += ",\"service\":";
    append_json_value(out, std::string_view(m.service));
    out += ",\"senderId\":";
    append_json_value(out, m.sender_id);
    out += ",\"textStatus\":";
    append_json_value(out, std::string_view(text_status_name(m.text_status)));
    out += ",\"attachmentCount\":";
    append_json_value(out, static_cast<std::int64_t>(m.attachments.size()));
    out += ",\"attachments\":[";
    for (std::size_t k = 0; k < m.attachments.size(); ++k) {
        const auto& a = m.attachments[k];
        out += k == 0 ? "{\"filename\":" : ",{\"filename\":";
        append_json_value(out, a.filename);
        out += ",\"mimeType\":";
        append_json_value(out, a.mime_type);
        out += ",\"transferName\":";
        append_json_value(out, a.transfer_name);
        out += '}';
    }
    out += "]}";
}

} // namespace quarnel::readers::sms
