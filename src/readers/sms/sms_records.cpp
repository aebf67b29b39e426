/*
 * Turns the Messages records into JSON in two ways: the to_json overloads build a Json value,
 * while append_json writes a message's text straight onto the end of a string. Both spell out the
 * same keys in the same order and share text_status_name, so a key added, renamed or moved in one
 * must change in the other too.
 */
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
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new status is not handled.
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

// The attachment list goes through the vector template of the header, and the count is taken from
// the same vector, so the two agree.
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
    // The object stays open while `message` lives, so the attachments appended by hand below still
    // land inside it.
    core::JsonObjectText message(out);
    message.field("id", m.id)
        .field("chatIdentifier", m.chat_identifier)
        .field("text", m.text)
        .field("timestamp", m.timestamp)
        .field("formattedDate", m.formatted_date)
        .field("isFromMe", m.is_from_me)
        .field("isImessage", m.is_imessage)
        .field("service", m.service)
        .field("senderId", m.sender_id)
        .field("textStatus", text_status_name(m.text_status))
        .field("attachmentCount", static_cast<std::int64_t>(m.attachments.size()));
    // The leading comma is fixed because fields always precede this key.
    out += ",\"attachments\":[";
    for (const auto& a : m.attachments) {
        // The last character is '[' only before the first attachment; after one it is the closing
        // brace of its object, so two attachments give [{...},{...}].
        if (out.back() != '[') out += ',';
        core::JsonObjectText(out)
            .field("filename", a.filename)
            .field("mimeType", a.mime_type)
            .field("transferName", a.transfer_name);
    }
    out += ']';
}

} // namespace quarnel::readers::sms
