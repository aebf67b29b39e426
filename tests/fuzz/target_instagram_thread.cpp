// One thread file of an Instagram data download, and the texts it gives as
// the page receives them.
#include "fuzz_input.h"
#include "readers/instagram/instagram.h"

using namespace quarnel::readers::instagram;

// Parses the whole input as one thread, turns each raw message into a page message and serializes
// it, then sorts them all. The chat's title and participants are repaired and serialized last,
// without the messages.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto chat = parse_instagram_thread(quarnel::fuzz::text_of(data, size));
    if (!chat) return 0;
    std::vector<InstagramMessage> messages;
    for (const RawMetaMessage& raw : chat->messages) {
        InstagramMessage message;
        message.sender_name = fix_latin1_mojibake(raw.sender_name);
        // A message without a timestamp gets 0, so the date formatter below runs on 0 too.
        message.timestamp_ms = raw.timestamp_ms.value_or(0);
        message.formatted_date = format_instagram_date(message.timestamp_ms);
        if (raw.content) message.content = fix_latin1_mojibake(*raw.content);
        message.photos = raw.photos;
        message.videos = raw.videos;
        (void)to_json(message).dump(-1, ' ', false, quarnel::Json::error_handler_t::replace);
        // Moving comes last, since to_json above still needs the message's texts.
        messages.push_back(std::move(message));
    }
    sort_instagram_messages(messages);
    InstagramChat listed;
    listed.title = fix_latin1_mojibake(chat->title.value_or(""));
    for (const std::string& name : chat->participants)
        listed.participants.push_back(fix_latin1_mojibake(name));
    (void)to_json(listed).dump(-1, ' ', false, quarnel::Json::error_handler_t::replace);
    return 0;
}
