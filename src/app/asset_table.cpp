#include "app/asset_table.h"

#include <algorithm>
#include <brotli/decode.h>
#include <fmt/format.h>

namespace quarnel::app {

const AssetTable& empty_asset_table()
{
    static constexpr AssetTable table {};
    return table;
}

const AssetEntry* find_asset(const AssetTable& table, std::string_view key)
{
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
        [](const AssetEntry& entry, std::string_view wanted) { return entry.key < wanted; });
    if (it == table.entries.end() || it->key != key) return nullptr;
    return &*it;
}

std::span<const std::string_view> page_script_hashes(const AssetTable& table, std::string_view page)
{
    for (const auto& row : table.page_script_hashes)
        if (row.page == page) return row.hashes;
    return {};
}

Result<std::string> decode_asset(const AssetEntry& entry)
{
    std::string out(entry.size, '\0');
    std::size_t decoded = entry.size;
    // One call decodes the whole stream into a buffer of the recorded size; a
    // stream that wants more room than that fails here instead of growing.
    auto status = BrotliDecoderDecompress(
        entry.compressed_size, entry.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS)
        return fail(fmt::format("asset {} is damaged: its brotli stream does not decode", entry.key));
    if (decoded != entry.size)
        return fail(fmt::format(
            "asset {} is damaged: {} bytes decoded, {} recorded", entry.key, decoded, entry.size));
    return out;
}

} // namespace quarnel::app
