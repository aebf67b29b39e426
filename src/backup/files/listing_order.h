// The order of a backup file listing, kept between its pages.
//
// A page of the listing is a window of the matching rows sorted by domain,
// relative path and file ID. Asking SQLite for each page with OFFSET sorts
// the whole index again and skips the rows before the page, so a page deep in
// a large backup takes seconds. Instead the matches of a query are sorted
// once and their row IDs kept in order; each later page looks up only its own
// 200 rows by row ID.
//
// An order is kept under the index file it was read from (its path and
// identity: device, inode, size, modification and change times) and the query
// text: an index that is replaced or rewritten is another key, so a kept order
// never describes rows that are no longer there. At most `capacity` orders are
// kept in memory, the one used longest ago goes first.
//
// With a folder, every order built is also written there (a few slots chosen
// by the key, each file replaced whole), so that a later process, or this one
// after the order left memory, reads a page's window of row IDs from the file
// without sorting or reading the rest. A file is used only when its header
// names the same key and its length matches its count.
//
// With a spawner, the first page of a query need not wait for the sort: the
// caller answers it from SQLite's own LIMIT statement and leaves the order to
// build_later, which runs it after the call (on the task runtime; the program
// waits for it at exit, finish_builds); a page asked for while it runs waits
// for it.
//
// Guarded by `m_mutex`, held only for lookups and insertions, never while an
// order is built or a file read. Any thread.
#pragma once

#include "core/result.h"
#include "platform/files/paths.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::backup::files {

struct ListingOrderKey {
    std::string index_path;
    platform::FileStamp index;
    std::string query;
    bool operator==(const ListingOrderKey&) const = default;
};

// The row IDs of every matching row, in listing order.
using ListingOrder = std::shared_ptr<const std::vector<std::int64_t>>;

// Kept orders of this user: "quarnel/listing-orders" in the cache folder.
std::optional<std::filesystem::path> listing_order_dir();

class ListingOrderCache : public std::enable_shared_from_this<ListingOrderCache> {
public:
    // Runs a task after the call that hands it over has answered.
    using Spawn = std::function<void(std::function<void()>)>;
    using Build = std::function<Result<ListingOrder>()>;

    explicit ListingOrderCache(
        std::size_t capacity = 4, std::optional<std::filesystem::path> folder = {}, Spawn spawn = {})
        : m_capacity(capacity)
        , m_folder(std::move(folder))
        , m_spawn(std::move(spawn))
    {
    }

    // The row IDs of at most `count` rows from `first` of the order kept for
    // `key` (empty past its end), from memory or from its file; waits for a
    // build of the same key that is under way. None when none is kept.
    // `total`, when given, gets the number of rows in the order.
    std::optional<std::vector<std::int64_t>> kept_window(const ListingOrderKey& key, std::size_t first,
        std::size_t count, std::optional<std::uint64_t>* total = nullptr);

    // The order kept for `key`, or the outcome of `build` (run on the calling
    // thread without the lock, and kept when it succeeds).
    Result<ListingOrder> find_or_build(const ListingOrderKey& key, const Build& build);

    // Starts `build` for `key` after this call when there is a spawner (and
    // no build of that key under way); false without one. `build` must own
    // what it reads: it runs after the caller's backup has gone.
    bool build_later(const ListingOrderKey& key, Build build);
    bool can_build_later() const { return static_cast<bool>(m_spawn); }

    // Waits until the builds left for later have ended; at exit, so that
    // their orders reach their files.
    void finish_builds();

    // Orders kept in memory.
    std::size_t size() const;

private:
    struct Slot {
        ListingOrderKey key;
        ListingOrder order;
    };

    // With m_mutex held.
    ListingOrder find_locked(const ListingOrderKey& key);
    void keep_locked(const ListingOrderKey& key, ListingOrder order);
    bool building_locked(const ListingOrderKey& key) const;
    void wait_for_build(std::unique_lock<std::mutex>& lock, const ListingOrderKey& key);
    // Keeps a built order in memory and in its file, and ends its build.
    void built(const ListingOrderKey& key, const Result<ListingOrder>& order, bool was_later);

    std::size_t m_capacity;
    std::optional<std::filesystem::path> m_folder;
    Spawn m_spawn;
    mutable std::mutex m_mutex;
    std::condition_variable m_build_ended;
    std::list<Slot> m_slots; // most recently used first; guarded by m_mutex
    std::vector<ListingOrderKey> m_building; // builds left for later, under way; guarded by m_mutex
};

} // namespace quarnel::backup::files
