// The direct-message threads of an Instagram data download: a folder of JSON
// files the user picked, anywhere on the computer, not part of a backup.
//
// The inbox is "messages/inbox" inside the picked folder, else
// "your_instagram_activity/messages/inbox", else the picked folder itself.
// Each sub-folder of the inbox is a thread named by its id, and holds its
// messages in "message_1.json", "message_2.json" and so on. Every call reads
// the files again; nothing is cached. Names and texts pass through
// fix_latin1_mojibake, since the download writes each UTF-8 byte of a text as
// a character of its own.
//
// Blocks on the file system; a command worker, never the main thread.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::instagram {

// One thread file as the download writes it. Optional keys that are absent
// or null leave the member empty.
struct RawMetaMessage {
    std::string sender_name;
    std::optional<std::int64_t> timestamp_ms; // Unix milliseconds
    std::optional<std::string> content;
    std::vector<std::string> photos; // the `uri` of each entry, never opened
    std::vector<std::string> videos;
};

struct RawMetaChat {
    std::vector<std::string> participants; // each participant's `name`
    std::vector<RawMetaMessage> messages;
    std::optional<std::string> title;
};

// One thread in the list.
struct InstagramChat {
    std::string thread_id; // the folder's name, bytes that are not UTF-8 replaced
    std::string title; // of message_1.json; the thread id without one
    std::vector<std::string> participants;
    std::uint64_t message_count = 0; // the messages of message_1.json alone
    std::optional<std::string> last_message_text; // the first message's content
    std::optional<std::int64_t> last_message_date; // and its timestamp
    std::string formatted_date; // "" without a date
};

// One message of a thread.
struct InstagramMessage {
    std::string id; // thread id, "_", file number (from 1), "_", position in the file (from 0)
    std::string sender_name;
    std::int64_t timestamp_ms = 0; // 0 without one
    std::string formatted_date;
    std::optional<std::string> content;
    bool is_from_me = false; // the download does not tell
    std::vector<std::string> photos;
    std::vector<std::string> videos;
};

// Keys threadId, title, participants, messageCount, lastMessageText,
// lastMessageDate, formattedDate.
Json to_json(const InstagramChat& chat);
// Keys id, senderName, timestampMs, formattedDate, content, isFromMe, photos,
// videos.
Json to_json(const InstagramMessage& message);

// Thread files larger than this are not read.
inline constexpr std::size_t max_thread_file_bytes = 64 * 1024 * 1024;
// Nor are files whose values nest deeper.
inline constexpr int max_thread_file_depth = 128;

std::filesystem::path locate_instagram_inbox(const std::filesystem::path& picked_folder);

// The thread file's contents, strictly: none for a duplicate key at any
// level, a missing required key (a participant's name, a message's
// sender_name, a photo's or video's uri), a value of another type (null
// counts as absent only for the optional keys; timestamp_ms must be an
// integer within the signed 64-bit range), text that is not UTF-8, anything
// but white space after the object, or a file that cannot be read whole.
// Keys not named here are ignored.
std::optional<RawMetaChat> parse_instagram_thread(std::string_view json_text);
std::optional<RawMetaChat> read_instagram_thread_file(const std::filesystem::path& path);

// The text whose characters, each taken as one byte, form UTF-8; the input
// unchanged when a character lies above U+00FF (a correctly stored "İ" is
// not a byte) or the bytes are not UTF-8 (a correctly stored "ö").
std::string fix_latin1_mojibake(std::string_view text);

// "%Y-%m-%d %H:%M" UTC of Unix milliseconds; "" outside the calendar's years.
std::string format_instagram_date(std::int64_t unix_ms);

// Dated threads first, newest first; messages oldest first. Both stable.
void sort_instagram_threads(std::vector<InstagramChat>& chats);
void sort_instagram_messages(std::vector<InstagramMessage>& messages);

// The threads whose message_1.json reads, newest first. Fails with
// "Instagram klasörü okunamadı: " and the OS text when the inbox cannot be
// listed (a picked path holding a NUL cannot name one).
Result<std::vector<InstagramChat>> list_instagram_chats(const std::filesystem::path& picked_folder);

// Every message of the thread's readable files, oldest first; empty for a
// thread id that is not one folder name (empty, ".", "..", holding "/" or a
// NUL), a picked path holding a NUL, or a thread without readable files.
std::vector<InstagramMessage> get_instagram_thread_messages(
    const std::filesystem::path& picked_folder, std::string_view thread_id);

} // namespace quarnel::readers::instagram
