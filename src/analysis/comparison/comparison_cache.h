// The content fingerprints of stored files that earlier comparisons read, so
// that paging through the differences of two backups reads each stored file
// once instead of once a page, while every call still compares what lies on
// disk now.
//
// A fingerprint is kept under the facts of the file it was read from: device,
// inode, size, modification and change times. Every call opens and examines
// each stored file again; a file removed, replaced or rewritten shows other
// facts (a write moves the change time, which no user can set back) and is
// read again. A file stored once and linked into both backups is read once.
// At most `capacity` fingerprints are kept; once full the cache starts
// afresh, so memory stays bounded whatever the backups hold.
//
// With a file, what is kept also outlives the process: a comparison reads
// the file once before its first call (load_kept) and writes every kept
// fingerprint back after a call that read stored files (write_kept), the
// file replaced whole. The file is only a cache under the same facts: one
// that is missing, cut short or not a fingerprint file costs the reads.
//
// Sharded, each shard guarded by its own mutex, held only for a lookup or an
// insertion. Any thread.
#pragma once

#include "analysis/comparison/content_fingerprint.h"
#include "platform/files/paths.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace quarnel::analysis::comparison {

// What identifies a stored file's content without reading it.
using StoredFileFacts = platform::FileStamp;

class ComparisonCache {
public:
    explicit ComparisonCache(
        std::size_t capacity = default_capacity, std::optional<std::filesystem::path> file = {})
        : m_capacity_per_shard(std::max<std::size_t>(1, capacity / shard_count))
        , m_file(std::move(file))
    {
    }

    // The fingerprint read from a file with these facts.
    std::optional<ContentFingerprint> find(const StoredFileFacts& facts) const;
    void keep(const StoredFileFacts& facts, ContentFingerprint fingerprint);

    // Takes in the fingerprints of the file, the first time only; nothing
    // without a file.
    void load_kept();
    // Writes every kept fingerprint to the file when any was added since it
    // was read or written. Failures are only logged.
    void write_kept();

    // How many fingerprints are kept.
    std::size_t size() const;
    // How many lookups found nothing (a file that had to be read).
    std::uint64_t misses() const { return m_misses.load(std::memory_order_relaxed); }

    // About 100 bytes each: two backups of a million files kept, 200 MB.
    static constexpr std::size_t default_capacity = 2000000;

private:
    struct FactsHash {
        std::size_t operator()(const StoredFileFacts& facts) const;
    };
    struct Shard {
        mutable std::mutex mutex;
        std::unordered_map<StoredFileFacts, ContentFingerprint, FactsHash> fingerprints; // guarded by mutex
    };
    static constexpr std::size_t shard_count = 16;

    Shard& shard_of(const StoredFileFacts& facts) const;

    std::size_t m_capacity_per_shard;
    mutable std::array<Shard, shard_count> m_shards;
    mutable std::atomic<std::uint64_t> m_misses { 0 };
    std::optional<std::filesystem::path> m_file;
    std::once_flag m_loaded;
    std::mutex m_writing; // one write of the file at a time
    std::atomic<std::uint64_t> m_added { 0 }; // kept since the file was read or written
};

// The fingerprints of this user's comparisons:
// "quarnel/comparison-fingerprints.bin" in the cache folder.
std::optional<std::filesystem::path> comparison_fingerprint_file();

} // namespace quarnel::analysis::comparison
