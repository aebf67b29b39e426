/*
 * Turns the JSON files of an Instagram download into chat summaries and message lists. A thread
 * file is read up to a size limit, parsed with checks for depth and repeated keys, then copied
 * field by field into raw structs by small readers that throw Unreadable at a wrong shape. The
 * parse function catches that, so its callers see an empty optional instead of an exception. The
 * list and message calls then repair the texts, format the dates and sort. No state is shared
 * between calls, so each one locates the inbox afresh.
 */
#include "readers/instagram/instagram.h"

#include "core/apple_time.h"
#include "core/command_error.h"
#include "core/utf8.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/sys_error.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

namespace quarnel::readers::instagram {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// A value of the wrong shape makes the whole file unreadable.
struct Unreadable { };

const json* member(const json& object, const char* key)
{
    auto found = object.find(key);
    // Null is folded into absent here, which is what makes a key optional; a key that must be
    // there goes through required(), where null reaches text() and is refused.
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

const json& required(const json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end()) throw Unreadable {};
    return *found;
}

std::string text(const json& value)
{
    if (!value.is_string()) throw Unreadable {};
    return value.get<std::string>();
}

std::optional<std::string> optional_text(const json& object, const char* key)
{
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    return text(*value);
}

std::int64_t integer(const json& value)
{
    // The library's is_number_integer() is true for unsigned values too, and the parser stores
    // numbers without a minus sign as unsigned. So -5 is taken here, 1700000000000 by the next
    // branch, and 1.0, a float, by neither.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    throw Unreadable {};
}

// The array under `key` (none when absent or null), each entry an object.
template<typename Read> auto objects(const json& object, const char* key, Read read)
{
    // The call inside decltype is never run; it only names the element type, so one template
    // serves strings and whole messages.
    std::vector<decltype(read(object))> out;
    const json* array = member(object, key);
    if (!array) return out;
    if (!array->is_array()) throw Unreadable {};
    for (const auto& entry : *array) {
        if (!entry.is_object()) throw Unreadable {};
        out.push_back(read(entry));
    }
    return out;
}

std::string media_uri(const json& media)
{
    return text(required(media, "uri"));
}

RawMetaMessage message_of(const json& object)
{
    RawMetaMessage message;
    message.sender_name = text(required(object, "sender_name"));
    if (const json* timestamp = member(object, "timestamp_ms")) message.timestamp_ms = integer(*timestamp);
    message.content = optional_text(object, "content");
    message.photos = objects(object, "photos", media_uri);
    message.videos = objects(object, "videos", media_uri);
    return message;
}

RawMetaChat chat_of(const json& object)
{
    // Without this check a top-level array would pass as an empty chat, because find() on a value
    // that is not an object finds nothing and every key read below is optional. For the same
    // reason "{}" is accepted, with no participants or messages.
    if (!object.is_object()) throw Unreadable {};
    RawMetaChat chat;
    chat.participants
        = objects(object, "participants", [](const json& p) { return text(required(p, "name")); });
    chat.messages = objects(object, "messages", message_of);
    chat.title = optional_text(object, "title");
    return chat;
}

// A thread id names one folder of the inbox, nothing else.
bool is_folder_name(std::string_view name)
{
    // The id is joined to the inbox path, so "../x" is refused for its slash and ".." by name,
    // while "..x" is an ordinary folder name and passes.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

bool holds_nul(const fs::path& path)
{
    // A path object can carry a NUL, but system calls take the path as a C string and would stop
    // there, naming a different file.
    return path.native().find('\0') != std::string::npos;
}

bool entry_exists(const fs::path& path)
{
    return platform::file_status(path).has_value();
}

fs::path thread_file(const fs::path& thread_folder, std::size_t number)
{
    return thread_folder / ("message_" + std::to_string(number) + ".json");
}

} // namespace

Json to_json(const InstagramChat& chat)
{
    return Json { { "threadId", chat.thread_id }, { "title", chat.title },
        { "participants", chat.participants }, { "messageCount", chat.message_count },
        { "lastMessageText", core::optional_json(chat.last_message_text) },
        { "lastMessageDate", core::optional_json(chat.last_message_date) },
        { "formattedDate", chat.formatted_date } };
}

Json to_json(const InstagramMessage& message)
{
    return Json { { "id", message.id }, { "senderName", message.sender_name },
        { "timestampMs", message.timestamp_ms }, { "formattedDate", message.formatted_date },
        { "content", core::optional_json(message.content) }, { "isFromMe", message.is_from_me },
        { "photos", message.photos }, { "videos", message.videos } };
}

fs::path locate_instagram_inbox(const fs::path& picked_folder)
{
    // Order decides when both layouts exist: the first one found wins. Falling back to the picked
    // folder lets the user pick the inbox itself.
    for (const char* layout : { "messages/inbox", "your_instagram_activity/messages/inbox" })
        if (entry_exists(picked_folder / layout)) return picked_folder / layout;
    return picked_folder;
}

std::optional<RawMetaChat> parse_instagram_thread(std::string_view json_text)
{
    // Keys seen in each open object, to refuse one that comes twice.
    std::vector<std::set<std::string>> open_objects;
    // The callback's return value only says whether a value is kept in the result, so a refusal is
    // noted here and looked at once parsing ends.
    bool refused = false;
    auto check = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth > max_thread_file_depth) refused = true;
        if (event == json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == json::parse_event_t::key && !open_objects.empty()) {
            // insert() reports false for a key already in the innermost open object's set.
            // {"a":1,"a":2} is refused, but {"a":{"a":1}} is not, since the inner object has a set
            // of its own. The library alone would accept the repeat silently.
            if (!open_objects.back().insert(parsed.get<std::string>()).second) refused = true;
        }
        return true;
    };
    // The last argument turns exceptions off, so a syntax error comes back as a discarded value,
    // tested on the next line.
    json document = json::parse(json_text.begin(), json_text.end(), check, false);
    if (document.is_discarded() || refused) return std::nullopt;
    try {
        return chat_of(document);
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

std::optional<RawMetaChat> read_instagram_thread_file(const fs::path& path)
{
    auto bytes = platform::read_regular(path, max_thread_file_bytes);
    if (!bytes) return std::nullopt;
    return parse_instagram_thread(*bytes);
}

std::string fix_latin1_mojibake(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto code_point = core::code_point_at(text, at);
        // One character above U+00FF proves the text was not written byte by byte, so the whole
        // input is returned and not a half-repaired mix.
        if (code_point.value > 0xFF) return std::string(text);
        bytes.push_back(static_cast<char>(code_point.value));
        at += code_point.length;
    }
    // The characters U+00C3 U+00B6 become the bytes C3 B6, which are valid and read "ö". A text
    // already holding "ö" gives the single byte F6, which is not valid UTF-8, so it stays as it
    // was. Plain ASCII comes out the same either way.
    return core::is_valid_utf8(bytes) ? bytes : std::string(text);
}

std::string format_instagram_date(std::int64_t unix_ms)
{
    return core::format_unix_ms_utc(unix_ms).value_or("");
}

void sort_instagram_threads(std::vector<InstagramChat>& chats)
{
    std::stable_sort(chats.begin(), chats.end(), [](const InstagramChat& a, const InstagramChat& b) {
        // With a date missing on either side, a goes first only if it is the dated one. Two
        // undated threads compare as equal both ways, which the sort needs for a consistent order.
        if (!a.last_message_date || !b.last_message_date) return a.last_message_date && !b.last_message_date;
        return *a.last_message_date > *b.last_message_date;
    });
}

void sort_instagram_messages(std::vector<InstagramMessage>& messages)
{
    // Messages with the same time stay in the order they were appended, by file number and then by
    // position. Those without a timestamp carry 0 and so come before any later than 1970.
    std::stable_sort(messages.begin(), messages.end(),
        [](const InstagramMessage& a, const InstagramMessage& b) { return a.timestamp_ms < b.timestamp_ms; });
}

Result<std::vector<InstagramChat>> list_instagram_chats(const fs::path& picked_folder)
{
    constexpr std::string_view unreadable = "Instagram klasörü okunamadı: ";
    if (holds_nul(picked_folder)) return platform::fail_os(EINVAL, unreadable);
    const fs::path inbox = locate_instagram_inbox(picked_folder);
    auto entries = platform::list_folder(inbox);
    if (!entries) return platform::fail_os(entries.error(), unreadable);

    std::vector<InstagramChat> chats;
    for (const auto& entry : *entries) {
        const fs::path folder = inbox / entry.name;
        // Loose files in the inbox are passed over, as is an entry whose status cannot be had;
        // neither fails the listing.
        if (auto kind = platform::file_status(folder); !kind || !kind->is_directory()) continue;
        auto file = read_instagram_thread_file(thread_file(folder, 1));
        if (!file) continue;
        InstagramChat chat;
        chat.thread_id = core::utf8_lossy(folder.filename().native());
        chat.title = file->title ? fix_latin1_mojibake(*file->title) : chat.thread_id;
        for (const auto& name : file->participants)
            chat.participants.push_back(fix_latin1_mojibake(name));
        chat.message_count = file->messages.size();
        if (!file->messages.empty()) {
            // The summary takes the entry at the front as the latest by its place alone;
            // timestamps are not compared. Its text and date are filled independently, so a
            // message without content still dates the thread.
            const auto& first = file->messages.front();
            if (first.content) chat.last_message_text = fix_latin1_mojibake(*first.content);
            chat.last_message_date = first.timestamp_ms;
        }
        chat.formatted_date = chat.last_message_date ? format_instagram_date(*chat.last_message_date) : "";
        chats.push_back(std::move(chat));
    }
    sort_instagram_threads(chats);
    return chats;
}

std::vector<InstagramMessage> get_instagram_thread_messages(
    const fs::path& picked_folder, std::string_view thread_id)
{
    std::vector<InstagramMessage> messages;
    if (!is_folder_name(thread_id) || holds_nul(picked_folder)) return messages;
    auto folder = locate_instagram_inbox(picked_folder) / fs::path(std::string(thread_id));
    // Numbers are tried upwards until one is missing, so with files 1, 2 and 4 the fourth is not
    // reached. A file that exists but cannot be read is skipped and still uses up its number.
    for (std::size_t number = 1;; ++number) {
        auto path = thread_file(folder, number);
        if (!entry_exists(path)) break;
        auto file = read_instagram_thread_file(path);
        if (!file) continue;
        for (std::size_t position = 0; position < file->messages.size(); ++position) {
            auto& raw = file->messages[position];
            InstagramMessage message;
            // Built before the sort, so an id depends on where the message is stored and not on
            // where it is shown: the first message of file 2 in thread "chat_7" is "chat_7_2_0".
            message.id = fmt::format("{}_{}_{}", thread_id, number, position);
            message.sender_name = fix_latin1_mojibake(raw.sender_name);
            // A missing timestamp is formatted as the epoch, 1970-01-01 00:00, whereas the thread
            // list leaves the date text empty.
            message.timestamp_ms = raw.timestamp_ms.value_or(0);
            message.formatted_date = format_instagram_date(message.timestamp_ms);
            if (raw.content) message.content = fix_latin1_mojibake(*raw.content);
            // The uris are handed on as stored, without the text repair. Moving them out is fine
            // because file is dropped after this loop.
            message.photos = std::move(raw.photos);
            message.videos = std::move(raw.videos);
            messages.push_back(std::move(message));
        }
    }
    sort_instagram_messages(messages);
    return messages;
}

} // namespace quarnel::readers::instagram
