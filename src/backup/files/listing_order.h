// The order of a backup file listing, kept between its pages.
//
// A page of the listing is a window of the matching rows sorted by domain,
// relative path and file ID. Asking SQLite for each page with OFFSET sorts
// the whole index again and skips the rows before the page, so a page deep in
// a large backup takes seconds. Instead the first page of a query sorts once
// and keeps the row IDs of every match in order; each later page looks up only
// its own 200 rows by row ID.
//
// An order is kept under the index file it was read from (its path and
// identity: device, inode, size, modification and change times) and the query
// text: an index that is replaced or rewritten is another key, so a kept order
// never describes rows that are no longer there. At most `capacity` orders are
// kept, the one used longest ago goes first.
//
// Guarded by `m_mutex`, held only for lookups and insertions, never while an
// order is built. Any thread.
#pragma once

#include "core/result.h"
#include "platform/files/paths.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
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

class ListingOrderCache {
public:
    explicit ListingOrderCache(std::size_t capacity = 4)
        : m_capacity(capacity)
    {
    }

    // The order kept for `key`, or the outcome of `build` (run on the calling
    // thread without the lock, and kept when it succeeds).
    Result<ListingOrder> find_or_build(
        const ListingOrderKey& key, const std::function<Result<ListingOrder>()>& build);

    std::size_t size() const;

private:
    struct Slot {
        ListingOrderKey key;
        ListingOrder order;
    };

    std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::list<Slot> m_slots; // most recently used first; guarded by m_mutex
};

} // namespace quarnel::backup::files
