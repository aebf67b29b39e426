// The comparisons kept for the pairs of backups compared last, so that paging
// through the differences of two backups reads and fingerprints them once
// instead of once a page.
//
// A comparison is kept under its key: both canonical folders, the identity
// of both index files (a rewritten or replaced "Manifest.db" is another key)
// and the stamp of both folders' stored files (a stored file removed, added or
// rewritten is another key), so that every call still compares what lies on
// disk now.
// At most `capacity` comparisons are kept; the one used longest ago goes
// first. Callers asking for a key that is being computed wait for that one
// computation and share its outcome; a failed computation is not kept, so the
// next call tries again.
//
// Guarded by `m_mutex`: the slot list, held only for lookups and swaps, never
// while a comparison is computed. Any thread but the main one.
#pragma once

#include "analysis/comparison/backup_differences.h"
#include "analysis/comparison/backup_index.h"
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>

namespace quarnel::analysis::comparison {

struct ComparisonKey {
    std::filesystem::path older_folder; // canonical
    std::filesystem::path newer_folder; // canonical
    IndexFileIdentity older_index;
    IndexFileIdentity newer_index;
    ContentFingerprint older_files; // stored_files_stamp
    ContentFingerprint newer_files;
    bool operator==(const ComparisonKey&) const = default;
};

using SharedDifferences = std::shared_ptr<const IndexDifferences>;

class ComparisonCache {
public:
    explicit ComparisonCache(std::size_t capacity = 2)
        : m_capacity(capacity)
    {
    }

    // The comparison kept for `key`, or the outcome of `compute` (run on the
    // calling thread and kept when it succeeds). A panic in `compute` reaches
    // this caller and every caller waiting for it.
    Result<SharedDifferences> find_or_compute(
        const ComparisonKey& key, const std::function<Result<SharedDifferences>()>& compute);

    // How many comparisons are kept or being computed.
    std::size_t size() const;

private:
    struct Slot {
        ComparisonKey key;
        std::shared_future<Result<SharedDifferences>> outcome;
        std::uint64_t serial = 0;
    };

    // Drops the slot of a computation that failed, unless it went already.
    void forget(std::uint64_t serial);

    std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::list<Slot> m_slots; // most recently used first; guarded by m_mutex
    std::uint64_t m_next_serial = 0; // guarded by m_mutex
};

// The cache of the process's comparison commands; created on first use and
// never destroyed. Any thread.

} // namespace quarnel::analysis::comparison
