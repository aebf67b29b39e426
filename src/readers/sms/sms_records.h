// The records the Messages readers return, and their JSON for the page (keys
// in the order listed here).
#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::readers::sms {

// One conversation (a `chat` row) as the conversation list shows it.
struct SmsConversation {
    std::string chat_identifier; // phone number, e-mail address or group identifier, unchanged
    std::optional<std::string> display_name; // none when NULL, empty or white space only
    bool is_group = false; // more than one participant in chat_handle_join
    std::string service; // service_name, "SMS" when blank
    std::optional<std::string>
        last_message_text; // text, else the attributedBody's text; cut to list_preview_code_points
    std::optional<std::int64_t> last_message_date; // Unix milliseconds
    std::string last_message_date_formatted; // "Unknown" without a date
    std::int64_t message_count = 0;
    std::int64_t unread_count = 0; // received, and not read when the database says so
};

// One attachment of a message, from whichever column names the database has.
// Each field is none when the table lacks it, or the value is NULL or not
// UTF-8 text.
struct SmsAttachment {
    std::optional<std::string> filename; // as stored ("~/Library/SMS/Attachments/..."), never opened
    std::optional<std::string> mime_type;
    std::optional<std::string> transfer_name;
};

// Where a message's text came from.
enum class TextStatus {
    Decoded, // the text column
    AttributedBodyFallback, // the attributedBody archive
    Empty, // neither holds a text
};

// One message of a conversation.
struct SmsMessage {
    std::int64_t id = 0; // message ROWID
    std::string chat_identifier; // the conversation asked for
    std::optional<std::string> text;
    std::optional<std::int64_t> timestamp; // Unix milliseconds
    std::string formatted_date; // "Unknown" without a date
    bool is_from_me = false;
    bool is_imessage = false; // service exactly "iMessage", ASCII case ignored
    std::string service; // "SMS" when blank
    std::optional<std::string> sender_id; // the handle's address
    TextStatus text_status = TextStatus::Empty;
    std::vector<SmsAttachment> attachments;
};

Json to_json(const SmsConversation& conversation);
Json to_json(const SmsAttachment& attachment);
Json to_json(const SmsMessage& message);
// The same keys as compact JSON text appended to `out`, equal to the encoding
// of to_json(message): what the message list writes straight from its rows.
void append_json(std::string& out, const SmsMessage& message);
// "decoded", "attributedBodyFallback" or "empty".
const char* text_status_name(TextStatus status);

// A JSON array of records, in their order.
template<typename Record> Json to_json(const std::vector<Record>& records)
{
    Json array = Json::array();
    for (const auto& record : records)
        array.push_back(to_json(record));
    return array;
}

} // namespace quarnel::readers::sms
