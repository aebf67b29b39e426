/*
 * Remembers content fingerprints under the facts of a stored file, so an unchanged file need not
 * be read again. Entries are spread over shards by hash, each with its own mutex, so readers on
 * different shards do not wait for each other. A comparison fills the shards from the kept file
 * with load_kept, calls find and then keep on a miss while it runs, and saves with write_kept
 * afterwards. The saving and the loading code share one byte layout and must change together.
 */
#include "analysis/comparison/comparison_cache.h"

#include "core/bytes.h"
#include "core/log.h"
#include "platform/files/regular_files.h"
#include "platform/paths.h"

#include <array>
#include <cstring>
#include <openssl/evp.h>
#include <string>
#include <vector>

namespace quarnel::analysis::comparison {

namespace fs = std::filesystem;

namespace {

// The kept file: this mark, the fingerprint rule's version, the number of
// fingerprints, then each as seven little-endian 64-bit numbers (device,
// inode, size, modification and change times, both hashes), and last the
// SHA-256 of everything before it. A file whose version or checksum does not
// match is read as none: one flipped bit would otherwise make an unchanged
// file "changed", or hide a change.
constexpr std::array<char, 8> file_mark { 'Q', 'Z', 'F', 'P', 'R', 'N', 'T', '2' };
// Mark, version and count take 8 bytes each, 24 in all; with 56 bytes a fingerprint and the
// checksum, a file of two fingerprints has 24 + 112 + 32 = 168 bytes.
constexpr std::size_t header_bytes = file_mark.size() + 8 + 8;
constexpr std::size_t checksum_bytes = 32;
constexpr std::size_t numbers_a_fingerprint = 7;
constexpr std::size_t fingerprint_bytes = numbers_a_fingerprint * 8;

void put_le(std::string& out, std::uint64_t value)
{
    char bytes[8];
    core::store_le64(bytes, value);
    out.append(bytes, 8);
}

using Checksum = std::array<unsigned char, checksum_bytes>;

Checksum checksum_of(std::string_view bytes)
{
    Checksum sum {};
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), sum.data(), &length, EVP_sha256(), nullptr);
    return sum;
}

// Makes the file's folder and those above it when missing.
bool make_folder_of(const fs::path& file)
{
    return platform::make_folders(file.parent_path()).has_value();
}

} // namespace

std::optional<fs::path> comparison_fingerprint_file()
{
    auto kept = platform::kept_caches_dir();
    if (!kept) return std::nullopt;
    return *kept / "comparison-fingerprints.bin";
}

std::size_t ComparisonCache::FactsHash::operator()(const StoredFileFacts& facts) const
{
    // The inode tells most files apart; the rest mixes in a rewrite.
    std::uint64_t h = facts.inode * 0x9e3779b97f4a7c15ULL;
    for (std::uint64_t part : { facts.device, facts.size, static_cast<std::uint64_t>(facts.modified_ns),
             static_cast<std::uint64_t>(facts.changed_ns) })
        h = (h ^ part) * 0xff51afd7ed558ccdULL;
    // The low bits of a product depend on the low bits of its factors alone, so the high half is
    // folded in before shard_of takes the remainder.
    return static_cast<std::size_t>(h ^ (h >> 32));
}

// Finding, keeping and loading all choose the shard here, so equal facts meet in one shard under
// one mutex.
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
    // Counted after the shard is unlocked; relaxed order is enough because no other data hangs on
    // the number.
    m_misses.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
}

void ComparisonCache::keep(const StoredFileFacts& facts, ContentFingerprint fingerprint)
{
    auto& shard = shard_of(facts);
    std::lock_guard lock(shard.mutex);
    // A full shard is emptied whole, even when the facts are already in it, which bounds memory
    // without tracking age. With room for 4, the fifth insertion leaves one entry; the dropped
    // ones cost a new read.
    if (shard.fingerprints.size() >= m_capacity_per_shard) shard.fingerprints = {};
    shard.fingerprints.insert_or_assign(facts, fingerprint);
    m_added.fetch_add(1, std::memory_order_relaxed);
}

void ComparisonCache::load_kept()
{
    if (!m_file) return;
    // Runs once for each cache, and a file that is turned down counts as loaded too. Concurrent
    // callers wait until the first has finished.
    std::call_once(m_loaded, [this] {
        // Never more than the cache holds: a larger file is not ours.
        std::size_t most
            = header_bytes + m_capacity_per_shard * shard_count * fingerprint_bytes + checksum_bytes;
        auto bytes = platform::read_regular(*m_file, most);
        // The length is tested first, so that the mark, version and count below lie within the
        // bytes read.
        if (!bytes || bytes->size() < header_bytes + checksum_bytes
            || std::memcmp(bytes->data(), file_mark.data(), file_mark.size()) != 0
            || core::load_le64(bytes->data() + file_mark.size()) != fingerprint_rule_version)
            return;
        std::uint64_t count = core::load_le64(bytes->data() + file_mark.size() + 8);
        std::size_t body = bytes->size() - header_bytes - checksum_bytes;
        // The division guards the product against wrapping: a count of 2^61 times 56 wraps to 0
        // and would match an empty body, but exceeds 0 / 56 and is refused.
        if (count > body / fingerprint_bytes || body != count * fingerprint_bytes) return;
        auto sum = checksum_of(std::string_view(*bytes).substr(0, bytes->size() - checksum_bytes));
        if (std::memcmp(sum.data(), bytes->data() + bytes->size() - checksum_bytes, checksum_bytes) != 0)
            return;
        const char* at = bytes->data() + header_bytes;
        for (std::uint64_t i = 0; i < count; ++i, at += fingerprint_bytes) {
            std::array<std::uint64_t, numbers_a_fingerprint> n {};
            for (std::size_t k = 0; k < n.size(); ++k)
                n[k] = core::load_le64(at + 8 * k);
            // The order of the numbers must be the one write_kept puts them in.
            StoredFileFacts facts { n[0], n[1], n[2], static_cast<std::int64_t>(n[3]),
                static_cast<std::int64_t>(n[4]) };
            auto& shard = shard_of(facts);
            std::lock_guard lock(shard.mutex);
            // A fingerprint already in memory wins over the loaded one, and a full shard takes no
            // more instead of being emptied. Loading leaves m_added alone, so it causes no rewrite
            // by itself.
            if (shard.fingerprints.size() < m_capacity_per_shard)
                shard.fingerprints.try_emplace(facts, ContentFingerprint { n[5], n[6] });
        }
    });
}

void ComparisonCache::write_kept()
{
    if (!m_file) return;
    std::lock_guard writing(m_writing);
    // Reset before the shards are copied: a keep that comes during the copy is counted for the
    // next write. Nothing added means the file stays as it is.
    if (m_added.exchange(0, std::memory_order_relaxed) == 0) return;
    std::string bytes(file_mark.begin(), file_mark.end());
    put_le(bytes, fingerprint_rule_version);
    put_le(bytes, 0); // the count, once known
    std::uint64_t count = 0;
    for (const auto& shard : m_shards) {
        // One shard is locked at a time, so others stay usable; the total may shift meanwhile,
        // hence the count of entries really copied.
        std::lock_guard lock(shard.mutex);
        bytes.reserve(bytes.size() + shard.fingerprints.size() * fingerprint_bytes);
        for (const auto& [facts, fingerprint] : shard.fingerprints) {
            for (std::uint64_t n :
                { facts.device, facts.inode, facts.size, static_cast<std::uint64_t>(facts.modified_ns),
                    static_cast<std::uint64_t>(facts.changed_ns), fingerprint.a, fingerprint.b })
                put_le(bytes, n);
            ++count;
        }
    }
    std::string counted;
    put_le(counted, count);
    // Eight bytes replace eight at offset 16, so nothing moves; this must precede the checksum,
    // which covers the count.
    bytes.replace(file_mark.size() + 8, 8, counted);
    auto sum = checksum_of(bytes);
    bytes.append(reinterpret_cast<const char*>(sum.data()), sum.size());
    if (!make_folder_of(*m_file)) return;
    // A cache: a crash costs a later comparison its reads, nothing more.
    auto file = platform::AtomicFile::create(*m_file, 0600, platform::AtomicFile::Flush::No);
    auto written = file ? file->write(std::string_view(bytes)) : platform::FsResult<void>();
    // Committed only after the whole write succeeded; a failure is logged and the caller is not
    // told.
    if (file && written) written = file->commit();
    if (!file || !written)
        core::log::debug(
            "comparison", "fingerprints not kept: {}", file ? written.error().text() : file.error().text());
}

// Shards are added up one after another, so the sum may match no single moment while other threads
// keep fingerprints.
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
