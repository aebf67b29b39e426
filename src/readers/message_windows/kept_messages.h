// The optional window on the message commands: a long conversation is read
// once, kept while its store is unchanged, and answered a window at a time,
// so the page holds only the rows near its view. The default answer (no
// window asked) does not come through here and stays the reader's list.
//
// A window of the whole conversation (no search, no filter) needs no list:
// the reader reads the conversation's order and counts once, without its
// records (MessagePositions, kept the same way), and then only the records
// of the window, from the store by their keys; so the first window of a long
// conversation costs one pass over its rows, not its whole answer.
//
// A window answer is one JSON object:
//   {"total":T,"messageCount":N,"mediaCount":M,"textBytes":B,"offset":O,"messages":[...]}
// where `messages` are the records of the selection (the whole conversation,
// or those the search and the filter keep) from position O on, at most
// `limit` of them, each byte for byte as the default list writes it; T is the
// selection's length, N, M and B belong to the whole conversation (messages,
// those with media, UTF-8 bytes of their texts).
#pragma once

#include "core/handles.h"
#include "core/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::message_windows {

// What a window asks; `query` is searched with core::search_fold
// (Unicode lower case with the Turkish rules) in the text, the sender and the
// formatted date, as the page's own search does. `filter` "media" keeps the
// messages with media, "text" those without media that have a text; any
// other value keeps all.
struct MessageWindowAsk {
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> limit;
    std::string query;
    std::string filter;
};

// The keys of one kind of message list: which record fields are searched and
// which one tells that a message has media (a number above 0).
struct MessageRecordKeys {
    std::vector<std::string> searched; // e.g. text, senderName, formattedDate
    std::string text; // the message text (null or a string)
    std::string media; // a count or type, media when > 0
};

// One conversation's list as the reader wrote it, with where each record
// lies in it. Immutable once made but for the search's lazily built fold,
// which is guarded inside.
class KeptMessages {
public:
    // Indexes `list` (a JSON array of flat records as the readers write them,
    // nested arrays or objects allowed); panics on a text that is not such a
    // list, which no reader writes.
    static std::shared_ptr<KeptMessages> index(std::string list, MessageRecordKeys keys);

    std::size_t size() const { return m_starts.size(); }
    // The window's answer as told at the top.
    std::string window_json(const MessageWindowAsk& ask) const;

    ~KeptMessages();

private:
    KeptMessages() = default;
    struct Search;
    std::vector<std::uint32_t> selection(const MessageWindowAsk& ask) const;

    std::string m_list;
    MessageRecordKeys m_keys;
    std::vector<std::uint64_t> m_starts; // each record's first byte
    std::vector<std::uint64_t> m_ends; // one past its last byte
    std::vector<std::uint8_t> m_flags; // media, has a text
    std::uint64_t m_media_count = 0;
    std::uint64_t m_text_bytes = 0;
    std::unique_ptr<Search> m_search;
};

// What a window's answer counts of one record as the readers write it
// (`keys` as KeptMessages::index takes them): whether it has media, and the
// UTF-8 bytes of its text. For a reader that tells its positions' counts
// from the records it writes.
struct RecordCounts {
    bool media = false;
    std::uint64_t text_bytes = 0;
};
RecordCounts record_counts(std::string_view record, const MessageRecordKeys& keys);

// True when `ask` keeps every message (no query, a filter that keeps all):
// a window of the whole conversation, answered from its positions.
bool asks_whole(const MessageWindowAsk& ask);

// A conversation's order as its reader reads it from the store, without its
// records: each message's key in the store (its row), in the list's order,
// the counts of window_json's answer, and what else the reader needs to
// write a record by its key (its attachments, say).
struct MessagePositions {
    std::vector<std::int64_t> keys;
    std::uint64_t media_count = 0;
    std::uint64_t text_bytes = 0;
    std::shared_ptr<const void> reader_part;
};

// The records of a run of keys, each byte for byte as the whole list writes
// it, separated by commas.
using RecordsByKey = std::function<Result<std::string>(std::span<const std::int64_t> keys)>;

// The answer of KeptMessages::window_json for a whole-conversation `ask`,
// from the positions and the window's records only.
Result<std::string> window_json(
    const MessagePositions& positions, const MessageWindowAsk& ask, const RecordsByKey& records);

// The readings the application keeps, one for each kind of list
// ("whatsapp", "sms"): a long list is held once, never two of a kind. Any
// thread.
class KeptMessageReadings {
public:
    KeptMessageReadings();
    ~KeptMessageReadings();
    KeptMessageReadings(const KeptMessageReadings&) = delete;
    KeptMessageReadings& operator=(const KeptMessageReadings&) = delete;

    // The kind's last reading, when `identity` (backup, account,
    // conversation) matches and the file the store's connection reads
    // (`store`) has the same stamp as then; else `read` is called (under the
    // kind's lock, so that concurrent windows of one conversation read it
    // once) and its list kept in place of the last one, which goes first.
    Result<std::shared_ptr<const KeptMessages>> kept(std::string_view kind, std::string identity,
        sqlite3* store, const MessageRecordKeys& keys, const std::function<Result<std::string>()>& read);

    // The same for a conversation's positions (`read` answers none when
    // they cannot tell the list's order, for a store whose values the
    // reader's statement orders in a way it does not follow; none is then
    // answered and nothing kept). Positions and a whole reading of a kind
    // replace each other.
    Result<std::shared_ptr<const MessagePositions>> positions(std::string_view kind, std::string identity,
        sqlite3* store, const std::function<Result<std::shared_ptr<const MessagePositions>>()>& read);

    // The kind's whole reading when it is kept for `identity` and the store's
    // file is unchanged (as kept() would answer it), else none; reads
    // nothing and keeps what is kept.
    std::shared_ptr<const KeptMessages> kept_if_any(
        std::string_view kind, std::string_view identity, sqlite3* store);

    // Lets go of every reading.
    void forget();

private:
    struct Slot;
    Slot& slot_of(std::string_view kind);
    template<typename Kept, typename Read>
    Result<std::shared_ptr<const Kept>> kept_in_slot(
        std::string_view kind, std::string identity, sqlite3* store, const Read& read);

    std::mutex m_lock;
    std::map<std::string, std::unique_ptr<Slot>, std::less<>> m_slots;
};

} // namespace quarnel::readers::message_windows
