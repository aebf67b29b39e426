/*
 * Answers windows of a long message list by copying byte ranges out of its JSON text instead of
 * parsing it into objects. KeptMessages::index walks the list once and notes where each record
 * starts and ends; window_json picks records by filter and query and joins their ranges. A second
 * window_json does the same for lists known only by their keys, fetching the records through a
 * callback. KeptMessageReadings holds one slot per kind, with either form in it, and reuses it
 * while the identity, the store's file and that file's stamp are unchanged.
 */
#include "readers/message_windows/kept_messages.h"

#include "core/json.h"
#include "core/panic.h"
#include "core/unicode_text.h"
#include "platform/files/paths.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <sqlite3.h>

namespace quarnel::readers::message_windows {

namespace fs = std::filesystem;

namespace {

// Bits of one flag byte; a record can carry both.
constexpr std::uint8_t has_media = 1;
constexpr std::uint8_t has_text = 2;

// A walk over the compact JSON the readers write; it knows strings, nesting
// and scalars, enough to find records and their fields, and refuses anything
// else rather than guess.
class ListScanner {
public:
    explicit ListScanner(std::string_view text)
        : m_text(text)
    {
    }

    std::size_t at() const { return m_at; }
    bool done() const { return m_at >= m_text.size(); }
    // The next character that is not white space, left unread. '\0' stands for the end of the
    // text, which index() relies on to see that nothing follows the list.
    char peek()
    {
        skip_space();
        return done() ? '\0' : m_text[m_at];
    }
    bool take(char c)
    {
        // A mismatch consumes nothing but white space, so callers can try one character after
        // another at the same place.
        if (peek() != c) return false;
        ++m_at;
        return true;
    }
    // A string's span with its quotes; whether it holds an escape.
    bool string(std::string_view& span, bool& escaped)
    {
        if (peek() != '"') return false;
        std::size_t start = m_at++;
        escaped = false;
        while (m_at < m_text.size()) {
            char c = m_text[m_at++];
            if (c == '\\') {
                escaped = true;
                ++m_at;
            } else if (c == '"') {
                span = m_text.substr(start, m_at - start);
                return true;
            }
        }
        return false;
    }
    // Any value, its span.
    bool value(std::string_view& span)
    {
        char c = peek();
        std::size_t start = m_at;
        if (c == '"') {
            bool escaped = false;
            return string(span, escaped);
        }
        if (c == '{' || c == '[') {
            int depth = 0;
            while (m_at < m_text.size()) {
                char d = m_text[m_at];
                // Strings are skipped whole, so a bracket inside a message's text does not change
                // the depth.
                if (d == '"') {
                    std::string_view inner;
                    bool escaped = false;
                    if (!string(inner, escaped)) return false;
                    continue;
                }
                ++m_at;
                if (d == '{' || d == '[')
                    ++depth;
                else if ((d == '}' || d == ']') && --depth == 0) {
                    span = m_text.substr(start, m_at - start);
                    return true;
                }
                // The value's own bracket counts as the first level, so sixteen open levels pass
                // and a seventeenth is refused.
                if (depth > 16) return false;
            }
            return false;
        }
        while (m_at < m_text.size() && m_text[m_at] != ',' && m_text[m_at] != '}' && m_text[m_at] != ']'
            && m_text[m_at] != ' ' && m_text[m_at] != '\n')
            ++m_at;
        span = m_text.substr(start, m_at - start);
        // An empty span means no value stood here, as in {"a":}, and is refused.
        return !span.empty();
    }

private:
    void skip_space()
    {
        while (m_at < m_text.size()
            && (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r' || m_text[m_at] == '\t'))
            ++m_at;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// The text of a JSON string span (with its quotes); empty for null and for
// anything that is not a string.
std::string string_value(std::string_view span)
{
    if (span.size() < 2 || span.front() != '"') return {};
    // Without a backslash the bytes between the quotes are the text already, so the JSON parser is
    // used only for strings that hold an escape.
    if (span.find('\\') == std::string_view::npos) return std::string(span.substr(1, span.size() - 2));
    auto parsed = Json::parse(span, nullptr, false);
    return parsed.is_string() ? parsed.get<std::string>() : std::string();
}

// Walks the fields of the record that starts at the scanner's place; `each`
// gets each key (unescaped keys are not written by the readers) and value.
template<typename Each> bool record_fields(ListScanner& scanner, Each&& each)
{
    // False means the record broke off or was malformed. By then `each` has already run for the
    // fields before that point, so what it gathered may be partial. The spans it gets point into
    // the scanner's text and live no longer than that text.
    if (!scanner.take('{')) return false;
    if (scanner.take('}')) return true;
    for (;;) {
        std::string_view key;
        std::string_view value;
        bool escaped = false;
        if (!scanner.string(key, escaped) || !scanner.take(':') || !scanner.value(value)) return false;
        each(key.substr(1, key.size() - 2), value);
        // After a comma the loop demands another key, so {"a":1,} is refused.
        if (scanner.take(',')) continue;
        return scanner.take('}');
    }
}

std::int64_t number_value(std::string_view span)
{
    // Reads the leading integer: 12 gives 12 and 12.5 also gives 12. null, true, a quoted number
    // and one too large for 64 bits all give 0, which the media test treats as no media.
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(span.data(), span.data() + span.size(), value);
    return error == std::errc() ? value : 0;
}

} // namespace

// Each record's searched fields, folded, in one text: record i's fields lie
// between offsets[i] and offsets[i + 1], separated by U+001F, which the
// search looks for inside one field only.
struct KeptMessages::Search {
    // Guards the building of folded and offsets, which do not change afterwards and are then read
    // without a lock. The three last_ members do change, and are touched only under last_lock.
    std::once_flag built;
    std::string folded;
    std::vector<std::uint64_t> offsets;
    // The last selection asked, reused while the page reads its windows.
    std::mutex last_lock;
    std::string last_query;
    std::string last_filter;
    std::shared_ptr<const std::vector<std::uint32_t>> last;
};

// Defined here because destroying the owned Search needs its full definition, which only this file
// has.
KeptMessages::~KeptMessages() = default;

RecordCounts record_counts(std::string_view record, const MessageRecordKeys& keys)
{
    RecordCounts counts;
    ListScanner scanner(record);
    record_fields(scanner, [&](std::string_view key, std::string_view value) {
        // The same rules as in index(), so counts added up record by record agree with those of a
        // whole list. A change to one must be made to the other.
        if (key == keys.media) {
            if (number_value(value) > 0) counts.media = true;
        } else if (key == keys.text && value.size() > 2 && value.front() == '"') {
            // Counts the text's bytes once unescaped: "ab" is four characters with its quotes and
            // gives 2, while "a\n" is five and also gives 2. The empty string, two quotes, is left
            // out by the size test above.
            counts.text_bytes
                += value.find('\\') == std::string_view::npos ? value.size() - 2 : string_value(value).size();
        }
    });
    return counts;
}

std::shared_ptr<KeptMessages> KeptMessages::index(std::string list, MessageRecordKeys keys)
{
    auto kept = std::shared_ptr<KeptMessages>(new KeptMessages());
    kept->m_list = std::move(list);
    kept->m_keys = std::move(keys);
    kept->m_search = std::make_unique<Search>();
    // The scanner holds a view, so the list must already be in its final place; making it before
    // the move above would leave it pointing at a string that has been emptied.
    ListScanner scanner(kept->m_list);
    // The readers write these lists: one they cannot have written is a fault
    // of the program, not of the backup.
    auto malformed = [&] {
        core::panic(fmt::format("a message list that is not one to window (at byte {})", scanner.at()));
    };
    if (!scanner.take('[')) malformed();
    if (!scanner.take(']')) {
        for (;;) {
            // Called only to skip white space, so that start falls on the record's opening brace.
            scanner.peek();
            std::uint64_t start = scanner.at();
            std::uint8_t flags = 0;
            bool ok = record_fields(scanner, [&](std::string_view key, std::string_view value) {
                if (key == kept->m_keys.media) {
                    if (number_value(value) > 0) flags |= has_media;
                } else if (key == kept->m_keys.text && value.size() > 2 && value.front() == '"') {
                    flags |= has_text;
                    kept->m_text_bytes += value.find('\\') == std::string_view::npos
                        ? value.size() - 2
                        : string_value(value).size();
                }
            });
            if (!ok) malformed();
            kept->m_starts.push_back(start);
            // The end is one past the closing brace. For [{"a":1},{"b":2}] the starts are 1 and 9
            // and the ends 8 and 16.
            kept->m_ends.push_back(scanner.at());
            kept->m_flags.push_back(flags);
            if (flags & has_media) ++kept->m_media_count;
            if (scanner.take(',')) continue;
            if (scanner.take(']')) break;
            malformed();
        }
    }
    // Selections hold record positions as 32-bit numbers, so a longer list could not be addressed.
    if (scanner.peek() != '\0' || kept->m_starts.size() > UINT32_MAX) malformed();
    return kept;
}

std::vector<std::uint32_t> KeptMessages::selection(const MessageWindowAsk& ask) const
{
    auto& search = *m_search;
    // The folded text is made at the first selection, not in index(), so a list that is only paged
    // through never pays for it. Threads that arrive meanwhile wait until it is complete.
    std::call_once(search.built, [&] {
        search.offsets.reserve(size() + 1);
        search.offsets.push_back(0);
        for (std::size_t i = 0; i < size(); ++i) {
            ListScanner scanner(std::string_view(m_list).substr(m_starts[i], m_ends[i] - m_starts[i]));
            // One place for each searched key, in the keys' order. A field the record lacks stays
            // empty but still gets its separator, and a repeated key leaves its last value.
            std::vector<std::string_view> values(m_keys.searched.size());
            record_fields(scanner, [&](std::string_view key, std::string_view value) {
                for (std::size_t k = 0; k < m_keys.searched.size(); ++k)
                    if (key == m_keys.searched[k]) values[k] = value;
            });
            for (std::size_t k = 0; k < values.size(); ++k) {
                if (k > 0) search.folded += '\x1f';
                search.folded += core::search_fold(string_value(values[k]));
            }
            // There is one offset more than there are records, so the last record has an end too.
            // A first record with fields of 2 and 1 folded bytes takes 4 with the separator,
            // giving offsets 0 and 4.
            search.offsets.push_back(search.folded.size());
        }
    });

    bool media = ask.filter == "media";
    bool text = ask.filter == "text";
    auto folded_query = core::search_fold(ask.query);
    // A query of white space alone searches for nothing and keeps each record the filter allows.
    // Otherwise the query is not trimmed, so its outer spaces go to the fold with it.
    bool searching = !ask.query.empty() && ask.query.find_first_not_of(" \t\n\r\f\v") != std::string::npos;
    std::vector<std::uint32_t> kept;
    std::string_view folded = search.folded;
    for (std::uint32_t i = 0; i < size(); ++i) {
        if (media && !(m_flags[i] & has_media)) continue;
        // A record with both media and text belongs to "media" alone. Any other filter value keeps
        // both kinds.
        if (text && ((m_flags[i] & has_media) || !(m_flags[i] & has_text))) continue;
        if (searching) {
            auto record = folded.substr(search.offsets[i], search.offsets[i + 1] - search.offsets[i]);
            bool found = false;
            if (folded_query.find('\x1f') == std::string::npos) {
                // The query has no separator, so a match cannot run from one field into the next
                // and the record can be searched in one go.
                found = record.find(folded_query) != std::string_view::npos;
            } else {
                // A query holding the separator itself: field by field.
                for (std::size_t from = 0; from <= record.size() && !found;) {
                    // The last field has no separator after it; min() turns "not found" into the
                    // record's end, and from then passes the size and ends the loop. The pieces
                    // never hold the separator, so a query with one cannot match across two
                    // fields.
                    auto end = std::min(record.find('\x1f', from), record.size());
                    found = record.substr(from, end - from).find(folded_query) != std::string_view::npos;
                    from = end + 1;
                }
            }
            if (!found) continue;
        }
        kept.push_back(i);
    }
    return kept;
}

bool asks_whole(const MessageWindowAsk& ask)
{
    // True exactly when selection() would return every position. The two must use the same filter
    // names and the same white space set, or a window would skip a filter that was asked for.
    return ask.filter != "media" && ask.filter != "text"
        && ask.query.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

namespace {

// The answer's head: the selection's length, the conversation's counts and
// the window's first position.
std::string window_head(
    std::uint64_t total, std::uint64_t count, std::uint64_t media, std::uint64_t text, std::uint64_t offset)
{
    // Doubled braces are fmt's way of writing one. The messages array and the object are left
    // open, and each caller closes them with "]}".
    return fmt::format(
        R"({{"total":{},"messageCount":{},"mediaCount":{},"textBytes":{},"offset":{},"messages":[)", total,
        count, media, text, offset);
}

} // namespace

std::string KeptMessages::window_json(const MessageWindowAsk& ask) const
{
    bool whole = asks_whole(ask);
    std::shared_ptr<const std::vector<std::uint32_t>> chosen;
    if (!whole) {
        // Held while the selection is made, so requests for the same search at the same time
        // compute it once. Only the latest query and filter are remembered.
        std::lock_guard lock(m_search->last_lock);
        if (!m_search->last || m_search->last_query != ask.query || m_search->last_filter != ask.filter) {
            m_search->last = std::make_shared<const std::vector<std::uint32_t>>(selection(ask));
            m_search->last_query = ask.query;
            m_search->last_filter = ask.filter;
        }
        // Taking a share of the list keeps it alive after the lock is released, even if another
        // query replaces it while this window is being written.
        chosen = m_search->last;
    }
    std::uint64_t total = whole ? size() : chosen->size();
    std::uint64_t offset = std::min(ask.offset, total);
    // The limit is cut to what remains before it is added, so a huge one cannot overflow. With 10
    // records, offset 8 and limit 5 end at 10; offset 12 is first pulled back to 10 and gives an
    // empty window.
    std::uint64_t end = ask.limit ? offset + std::min(*ask.limit, total - offset) : total;

    std::string out = window_head(total, size(), m_media_count, m_text_bytes, offset);
    std::string_view list = m_list;
    if (whole) {
        // Neighbouring records are copied as one range, with the commas that already stand between
        // them. Chosen records need not be neighbours, so the other branch writes its own commas.
        if (end > offset) out += list.substr(m_starts[offset], m_ends[end - 1] - m_starts[offset]);
    } else {
        for (std::uint64_t at = offset; at < end; ++at) {
            auto i = (*chosen)[at];
            if (at > offset) out += ',';
            out += list.substr(m_starts[i], m_ends[i] - m_starts[i]);
        }
    }
    out += "]}";
    return out;
}

// Positions carry no texts or flags, so the filter and query are not looked at, and the total
// equals the message count. What `records` returns is placed between the brackets as it is, so it
// must be records joined by commas. It is not called for an empty window.
Result<std::string> window_json(
    const MessagePositions& positions, const MessageWindowAsk& ask, const RecordsByKey& records)
{
    std::uint64_t total = positions.keys.size();
    std::uint64_t offset = std::min(ask.offset, total);
    std::uint64_t end = ask.limit ? offset + std::min(*ask.limit, total - offset) : total;
    std::string out = window_head(total, total, positions.media_count, positions.text_bytes, offset);
    if (end > offset)
        out += QZ_TRY(records(std::span<const std::int64_t>(positions.keys).subspan(offset, end - offset)));
    out += "]}";
    return out;
}

struct KeptMessageReadings::Slot {
    std::mutex lock;
    std::string identity;
    std::string file;
    platform::FileStamp stamp;
    // At most one of the two.
    std::shared_ptr<const KeptMessages> messages;
    std::shared_ptr<const MessagePositions> positions;

    // Lets kept_in_slot pick the member by type. The specializations below have to come before the
    // code that uses them.
    template<typename Kept> std::shared_ptr<const Kept>& kept();
};

template<> std::shared_ptr<const KeptMessages>& KeptMessageReadings::Slot::kept<KeptMessages>()
{
    return messages;
}

template<> std::shared_ptr<const MessagePositions>& KeptMessageReadings::Slot::kept<MessagePositions>()
{
    return positions;
}

KeptMessageReadings::KeptMessageReadings() = default;
KeptMessageReadings::~KeptMessageReadings() = default;

KeptMessageReadings::Slot& KeptMessageReadings::slot_of(std::string_view kind)
{
    // Covers only the lookup and is released before the caller locks the slot, so a long read of
    // one kind does not hold up another. The reference stays good because the map owns each slot
    // through a pointer and nothing here erases one.
    std::lock_guard lock(m_lock);
    auto found = m_slots.find(kind);
    if (found == m_slots.end()) found = m_slots.emplace(std::string(kind), std::make_unique<Slot>()).first;
    return *found->second;
}

namespace {

std::optional<std::pair<std::string, platform::FileStamp>> stamp_of_store(sqlite3* store)
{
    // The file the connection reads stands for the store: the store itself
    // read in place, or the private copy made of it (a new one when it
    // changes). One without a file that can be examined is read each time.
    if (const char* file = store ? sqlite3_db_filename(store, "main") : nullptr; file && *file) {
        if (auto status = platform::file_status_with_change(fs::path(file)))
            return std::pair { std::string(file), platform::stamp_of(*status) };
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<const KeptMessages> KeptMessageReadings::kept_if_any(
    std::string_view kind, std::string_view identity, sqlite3* store)
{
    // Never reads the store: null means that nothing matching is kept. If a read of the same kind
    // is running, the slot's lock makes this wait for it.
    auto stamp = stamp_of_store(store);
    if (!stamp) return nullptr;
    auto& slot = slot_of(kind);
    std::lock_guard lock(slot.lock);
    if (slot.messages && slot.identity == identity && slot.file == stamp->first
        && slot.stamp == stamp->second)
        return slot.messages;
    return nullptr;
}

// `read` answers the reading to keep, or none: nothing to keep, answered as
// none.
template<typename Kept, typename Read>
Result<std::shared_ptr<const Kept>> KeptMessageReadings::kept_in_slot(
    std::string_view kind, std::string identity, sqlite3* store, const Read& read)
{
    // Taken before the read on purpose. If the file changes while it is being read, the older
    // stamp is kept, no longer matches at the next call, and the list is read again.
    auto stamp = stamp_of_store(store);
    auto& slot = slot_of(kind);
    // Held through read(), so a second caller for the same kind waits and then finds the result.
    // read() must not ask for the same kind itself, as the mutex is not recursive.
    std::lock_guard lock(slot.lock);
    auto& kept = slot.template kept<Kept>();
    if (stamp && kept && slot.identity == identity && slot.file == stamp->first
        && slot.stamp == stamp->second)
        return kept;
    // The last reading goes before the next is read: a long one is never
    // held twice.
    slot.messages.reset();
    // Both forms are dropped, so asking for positions evicts the kind's messages and the other way
    // round. If the read then fails, the slot is left empty, and the old identity still in it
    // matches nothing without a reading.
    slot.positions.reset();
    std::shared_ptr<const Kept> fresh = QZ_TRY(read());
    // Without a stamp a later change could not be noticed, so the reading is answered but not
    // kept.
    if (stamp && fresh) {
        slot.identity = std::move(identity);
        slot.file = stamp->first;
        slot.stamp = stamp->second;
        kept = fresh;
    }
    return fresh;
}

Result<std::shared_ptr<const KeptMessages>> KeptMessageReadings::kept(std::string_view kind,
    std::string identity, sqlite3* store, const MessageRecordKeys& keys,
    const std::function<Result<std::string>()>& read)
{
    return kept_in_slot<KeptMessages>(
        kind, std::move(identity), store, [&]() -> Result<std::shared_ptr<const KeptMessages>> {
            // A failed read comes back as an error, but a list that index() cannot walk ends in
            // its panic.
            return std::shared_ptr<const KeptMessages>(KeptMessages::index(QZ_TRY(read()), keys));
        });
}

Result<std::shared_ptr<const MessagePositions>> KeptMessageReadings::positions(std::string_view kind,
    std::string identity, sqlite3* store,
    const std::function<Result<std::shared_ptr<const MessagePositions>>()>& read)
{
    return kept_in_slot<MessagePositions>(kind, std::move(identity), store, read);
}

void KeptMessageReadings::forget()
{
    // Locks the map first and then each slot in turn. slot_of() lets go of the map before its
    // caller takes a slot, so the two do not wait on each other. The slots remain, empty, and a
    // reading already handed out lives on with its holder.
    std::lock_guard lock(m_lock);
    for (auto& [kind, slot] : m_slots) {
        std::lock_guard kept(slot->lock);
        slot->messages.reset();
        slot->positions.reset();
    }
}

} // namespace quarnel::readers::message_windows
