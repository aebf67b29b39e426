// The web UI's files as the executable carries them: one brotli stream per file,
// keyed by its request path ("/index.html", "/assets/index-….js"), in a table
// that is constant data. The build writes the embedded table (the generated
// source of quarnel-embed-assets); tests may build tables of their own.
//
// Looking up needs no allocation; only decoding allocates, and only for the one
// file asked for. Any thread.
#pragma once

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::app {

struct AssetEntry {
    std::string_view key; // the request path, UTF-8, beginning with "/"
    const std::uint8_t* data = nullptr; // one complete brotli stream
    std::size_t compressed_size = 0;
    std::size_t size = 0; // the file's size once decoded

    std::span<const std::uint8_t> compressed() const { return { data, compressed_size }; }
};

// The inline-script hashes one page is allowed ("'sha256-…'" sources).
struct PageScriptHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

struct AssetTable {
    // Sorted by key (byte order), keys unique.
    std::span<const AssetEntry> entries;
    // Policy sources of the scripts the shell injects into every page.
    std::span<const std::string_view> global_script_hashes;
    // The texts of those scripts, in the order of their hashes.
    std::span<const std::string_view> injected_scripts;
    std::span<const PageScriptHashes> page_script_hashes;
};

// The table compiled into this executable.
const AssetTable& embedded_asset_table();

// A table with no entries: the headless driver's, which serves no page.
const AssetTable& empty_asset_table();

// The entry of a key, or null.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The hashes a page is allowed besides the global ones; empty for other keys.
std::span<const std::string_view> page_script_hashes(const AssetTable& table, std::string_view page);

// Decodes an entry's stream in full. Fails with "asset {key} is damaged: …" when
// the stream does not decode to exactly the recorded size.
Result<std::string> decode_asset(const AssetEntry& entry);

} // namespace quarnel::app
