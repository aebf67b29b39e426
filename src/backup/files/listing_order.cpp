#include "backup/files/listing_order.h"

#include "core/handles.h"
#include "core/log.h"
#include "platform/files/descriptors.h"
#include "platform/files/regular_files.h"
#include "platform/paths.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <openssl/evp.h>
#include <utility>

namespace quarnel::backup::files {

namespace fs = std::filesystem;

namespace {

// A kept order's file: this header (the mark, the key's digest, the row
// count, the width, the rule's version, and the first 8 bytes of the SHA-256
// of the header before them and the block table), then a block table of the
// first 8 bytes of each block's SHA-256 (a block: `block_rows` row IDs), then
// `count` row IDs of `width` bytes each (4 when every row ID fits, else 8),
// little-endian. A page reads and checks only its own blocks; a file whose
// checksums or version do not match is read as none, never believed (a page
// in the wrong order, or empty pages under a count).
constexpr std::array<char, 8> order_magic { 'Q', 'Z', 'O', 'R', 'D', 'E', 'R', '2' };
constexpr std::size_t digest_size = 32;
constexpr std::size_t sum_size = 8;
constexpr std::size_t header_size = order_magic.size() + digest_size + 8 + 4 + 4 + sum_size;
constexpr std::size_t block_rows = 4096;
// The rule that made an order: the listing's match and sort. Change it with
// either, so that no order made by the old rule is reused.
constexpr std::uint32_t listing_order_rule_version = 2;
// Files the folder holds at most ("order-0.bin" to "order-7.bin"): an order
// replaces the file of its own key, else a missing one, else the oldest.
constexpr unsigned order_slots = 8;

using Digest = std::array<unsigned char, digest_size>;

// The key as one digest, so that a file records neither the query nor the
// path it was read for.
Digest digest_of(const ListingOrderKey& key)
{
    std::string bytes = key.index_path;
    bytes.push_back('\0');
    bytes += key.query;
    bytes.push_back('\0');
    bytes += fmt::format("{} {} {} {} {} rule {}", key.index.device, key.index.inode, key.index.size,
        key.index.modified_ns, key.index.changed_ns, listing_order_rule_version);
    Digest digest {};
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

using Sum = std::array<unsigned char, sum_size>;

Sum sum_of(const void* bytes, std::size_t size)
{
    std::array<unsigned char, 32> digest {};
    unsigned length = 0;
    EVP_Digest(bytes, size, digest.data(), &length, EVP_sha256(), nullptr);
    Sum sum {};
    std::memcpy(sum.data(), digest.data(), sum.size());
    return sum;
}

std::uint64_t blocks_of(std::uint64_t rows)
{
    return (rows + block_rows - 1) / block_rows;
}

fs::path slot_path(const fs::path& folder, unsigned slot)
{
    return folder / fmt::format("order-{}.bin", slot);
}

// A slot's file opened with its header read; none when missing or not an
// order's file.
struct SlotFile {
    core::UniqueFd fd;
    platform::FileStatus status;
    std::array<unsigned char, header_size> header {};
    bool holds(const Digest& digest) const
    {
        return std::memcmp(header.data() + order_magic.size(), digest.data(), digest.size()) == 0;
    }
};

std::optional<SlotFile> open_slot(const fs::path& folder, unsigned slot)
{
    auto opened = platform::open_regular_with_status(slot_path(folder, slot));
    if (!opened) return std::nullopt;
    SlotFile file { std::move(opened->fd), opened->status, {} };
    auto read = platform::read_at(file.fd.get(),
        std::span<std::byte>(reinterpret_cast<std::byte*>(file.header.data()), file.header.size()), 0);
    if (!read || *read != file.header.size()) return std::nullopt;
    if (std::memcmp(file.header.data(), order_magic.data(), order_magic.size()) != 0) return std::nullopt;
    return file;
}

// The slot an order of `digest` is written to.
unsigned slot_for(const fs::path& folder, const Digest& digest)
{
    std::optional<unsigned> missing, oldest;
    std::pair<std::int64_t, std::int64_t> oldest_time;
    for (unsigned slot = 0; slot < order_slots; ++slot) {
        auto file = open_slot(folder, slot);
        if (!file) {
            if (!missing) missing = slot;
            continue;
        }
        if (file->holds(digest)) return slot;
        std::pair time { file->status.modified_seconds, file->status.modified_nanoseconds };
        if (!oldest || time < oldest_time) {
            oldest = slot;
            oldest_time = time;
        }
    }
    return missing ? *missing : oldest.value_or(0);
}

void put_le(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t get_le(const unsigned char* at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

// Makes the folder, its parent (the program's cache folder) and the user's
// cache folder when missing.
bool make_order_folder(const fs::path& folder)
{
    return platform::make_folders(folder).has_value();
}

// Writes the order's file, replacing the slot's earlier one. A cache: a
// failure only costs a later process the sort.
void write_order_file(
    const fs::path& folder, const ListingOrderKey& key, const std::vector<std::int64_t>& ids)
{
    if (!make_order_folder(folder)) return;
    bool narrow = std::all_of(ids.begin(), ids.end(),
        [](std::int64_t id) { return id >= 0 && id <= std::numeric_limits<std::uint32_t>::max(); });
    int width = narrow ? 4 : 8;
    auto digest = digest_of(key);
    std::string bytes(order_magic.begin(), order_magic.end());
    bytes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    put_le(bytes, ids.size(), 8);
    put_le(bytes, static_cast<std::uint64_t>(width), 4);
    put_le(bytes, listing_order_rule_version, 4);
    std::string body;
    body.reserve(ids.size() * static_cast<std::size_t>(width));
    for (auto id : ids)
        put_le(body, static_cast<std::uint64_t>(id), width);
    std::string table;
    const std::size_t block_bytes = block_rows * static_cast<std::size_t>(width);
    for (std::size_t at = 0; at < body.size(); at += block_bytes) {
        auto sum = sum_of(body.data() + at, std::min(block_bytes, body.size() - at));
        table.append(reinterpret_cast<const char*>(sum.data()), sum.size());
    }
    std::string summed = bytes + table;
    auto header_sum = sum_of(summed.data(), summed.size());
    bytes.append(reinterpret_cast<const char*>(header_sum.data()), header_sum.size());
    bytes += table;
    bytes += body;
    auto file = platform::AtomicFile::create(
        slot_path(folder, slot_for(folder, digest)), 0600, platform::AtomicFile::Flush::No);
    if (!file) return;
    if (!file->write(std::string_view(bytes))) return;
    if (auto committed = file->commit(); !committed)
        core::log::debug("backup_files", "listing order not kept: {}", committed.error().text());
}

// The window [first, first + count) of the order kept in the key's file;
// none when the file is missing or describes another key.
std::optional<std::vector<std::int64_t>> read_order_window(const fs::path& folder, const ListingOrderKey& key,
    std::size_t first, std::size_t count, std::optional<std::uint64_t>* total)
{
    auto digest = digest_of(key);
    std::optional<SlotFile> opened;
    for (unsigned slot = 0; slot < order_slots && !opened; ++slot)
        if (auto file = open_slot(folder, slot); file && file->holds(digest)) opened = std::move(file);
    if (!opened) return std::nullopt;
    const auto& header = opened->header;
    const unsigned char* numbers = header.data() + order_magic.size() + digest.size();
    std::uint64_t rows = get_le(numbers, 8);
    auto width = static_cast<int>(get_le(numbers + 8, 4));
    if ((width != 4 && width != 8) || get_le(numbers + 12, 4) != listing_order_rule_version)
        return std::nullopt;
    const auto row_bytes = static_cast<std::uint64_t>(width);
    if (rows > (opened->status.size - header_size) / row_bytes) return std::nullopt;
    std::uint64_t blocks = blocks_of(rows);
    std::uint64_t table_size = blocks * sum_size;
    if (opened->status.size != header_size + table_size + rows * row_bytes) return std::nullopt;
    // The header and the block table, checked together.
    std::vector<unsigned char> checked(header_size - sum_size + table_size);
    std::memcpy(checked.data(), header.data(), header_size - sum_size);
    auto table = platform::read_at(opened->fd.get(),
        std::span<std::byte>(
            reinterpret_cast<std::byte*>(checked.data() + header_size - sum_size), table_size),
        header_size);
    if (!table || *table != table_size) return std::nullopt;
    auto header_sum = sum_of(checked.data(), checked.size());
    if (std::memcmp(header_sum.data(), header.data() + header_size - sum_size, sum_size) != 0)
        return std::nullopt;
    if (total) *total = rows;
    std::vector<std::int64_t> ids;
    if (first >= rows) return ids;
    std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, rows - first));
    // The whole blocks the window lies in, each checked.
    std::uint64_t first_block = first / block_rows;
    std::uint64_t end_block = blocks_of(first + taken);
    std::uint64_t begin_row = first_block * block_rows;
    std::uint64_t end_row = std::min<std::uint64_t>(rows, end_block * block_rows);
    std::vector<unsigned char> bytes(static_cast<std::size_t>((end_row - begin_row) * row_bytes));
    auto window = platform::read_at(opened->fd.get(),
        std::span<std::byte>(reinterpret_cast<std::byte*>(bytes.data()), bytes.size()),
        header_size + table_size + begin_row * row_bytes);
    if (!window || *window != bytes.size()) return std::nullopt;
    const unsigned char* sums = checked.data() + header_size - sum_size;
    for (std::uint64_t block = first_block; block < end_block; ++block) {
        std::size_t at = static_cast<std::size_t>((block - first_block) * block_rows * row_bytes);
        std::size_t size
            = std::min<std::size_t>(block_rows * static_cast<std::size_t>(row_bytes), bytes.size() - at);
        auto sum = sum_of(bytes.data() + at, size);
        if (std::memcmp(sum.data(), sums + block * sum_size, sum_size) != 0) return std::nullopt;
    }
    ids.reserve(taken);
    const unsigned char* start = bytes.data() + (first - begin_row) * row_bytes;
    for (std::size_t i = 0; i < taken; ++i)
        ids.push_back(static_cast<std::int64_t>(get_le(start + i * static_cast<std::size_t>(width), width)));
    return ids;
}

std::vector<std::int64_t> window_of(
    const std::vector<std::int64_t>& ids, std::size_t first, std::size_t count)
{
    std::size_t begin = std::min(first, ids.size());
    std::size_t end = begin + std::min(count, ids.size() - begin);
    return { ids.begin() + static_cast<std::ptrdiff_t>(begin),
        ids.begin() + static_cast<std::ptrdiff_t>(end) };
}

} // namespace

std::optional<fs::path> listing_order_dir()
{
    auto kept = platform::kept_caches_dir();
    if (!kept) return std::nullopt;
    return *kept / "listing-orders";
}

ListingOrder ListingOrderCache::find_locked(const ListingOrderKey& key)
{
    auto found
        = std::find_if(m_slots.begin(), m_slots.end(), [&](const Slot& slot) { return slot.key == key; });
    if (found == m_slots.end()) return nullptr;
    m_slots.splice(m_slots.begin(), m_slots, found);
    return found->order;
}

void ListingOrderCache::keep_locked(const ListingOrderKey& key, ListingOrder order)
{
    // Another call may have built the same order meanwhile; one copy is enough.
    m_slots.remove_if([&](const Slot& slot) { return slot.key == key; });
    m_slots.push_front({ key, std::move(order) });
    while (m_slots.size() > m_capacity)
        m_slots.pop_back();
}

bool ListingOrderCache::building_locked(const ListingOrderKey& key) const
{
    return std::find(m_building.begin(), m_building.end(), key) != m_building.end();
}

void ListingOrderCache::wait_for_build(std::unique_lock<std::mutex>& lock, const ListingOrderKey& key)
{
    m_build_ended.wait(lock, [&] { return !building_locked(key); });
}

void ListingOrderCache::built(const ListingOrderKey& key, const Result<ListingOrder>& order, bool was_later)
{
    if (order && m_folder) write_order_file(*m_folder, key, **order);
    std::lock_guard lock(m_mutex);
    if (order) keep_locked(key, *order);
    if (was_later) {
        m_building.erase(std::find(m_building.begin(), m_building.end(), key));
        m_build_ended.notify_all();
    }
}

std::optional<std::vector<std::int64_t>> ListingOrderCache::kept_window(
    const ListingOrderKey& key, std::size_t first, std::size_t count, std::optional<std::uint64_t>* total)
{
    {
        std::unique_lock lock(m_mutex);
        wait_for_build(lock, key);
        if (auto order = find_locked(key)) {
            if (total) *total = order->size();
            return window_of(*order, first, count);
        }
    }
    if (!m_folder) return std::nullopt;
    return read_order_window(*m_folder, key, first, count, total);
}

Result<ListingOrder> ListingOrderCache::find_or_build(const ListingOrderKey& key, const Build& build)
{
    {
        std::unique_lock lock(m_mutex);
        wait_for_build(lock, key);
        if (auto order = find_locked(key)) return order;
    }
    auto order = build();
    built(key, order, false);
    return order;
}

bool ListingOrderCache::build_later(const ListingOrderKey& key, Build build)
{
    if (!m_spawn) return false;
    {
        std::lock_guard lock(m_mutex);
        if (building_locked(key)) return true;
        m_building.push_back(key);
    }
    m_spawn([self = shared_from_this(), key, build = std::move(build)] { self->built(key, build(), true); });
    return true;
}

void ListingOrderCache::finish_builds()
{
    std::unique_lock lock(m_mutex);
    m_build_ended.wait(lock, [&] { return m_building.empty(); });
}

std::size_t ListingOrderCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_slots.size();
}

} // namespace quarnel::backup::files
