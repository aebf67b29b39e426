#include "analysis/comparison/comparison_cache.h"

namespace quarnel::analysis::comparison {

std::size_t ComparisonCache::FactsHash::operator()(const StoredFileFacts& facts) const
{
    // The inode tells most files apart; the rest mixes in a rewrite.
    std::uint64_t h = facts.inode * 0x9e3779b97f4a7c15ULL;
    for (std::uint64_t part : { facts.device, facts.size, static_cast<std::uint64_t>(facts.modified_ns),
             static_cast<std::uint64_t>(facts.changed_ns) })
        h = (h ^ part) * 0xff51afd7ed558ccdULL;
    return static_cast<std::size_t>(h ^ (h >> 32));
}

ComparisonCache::Shard& ComparisonCache::shard_of(const StoredFileFacts& facts) const
{
    return m_shards[FactsHash {}(facts) % shard_count];
}

std::optional<ContentFingerprint> ComparisonCache::find(const StoredFileFacts& facts) const
{
    auto& shard = shard_of(facts);
    {
        std::lock_guard lock(shard.mutex);
        auto found = shard.fingerprints.find(facts);
        if (found != shard.fingerprints.end()) return found->second;
    }
    m_misses.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
}

void ComparisonCache::keep(const StoredFileFacts& facts, ContentFingerprint fingerprint)
{
    auto& shard = shard_of(facts);
    std::lock_guard lock(shard.mutex);
    if (shard.fingerprints.size() >= m_capacity_per_shard) shard.fingerprints = {};
    shard.fingerprints.insert_or_assign(facts, fingerprint);
}

std::size_t ComparisonCache::size() const
{
    std::size_t total = 0;
    for (const auto& shard : m_shards) {
        std::lock_guard lock(shard.mutex);
        total += shard.fingerprints.size();
    }
    return total;
}

} // namespace quarnel::analysis::comparison
