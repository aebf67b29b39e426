// Asset tables built at test time: files given as path and content, each
// compressed into its own brotli stream as the build's generator does, for
// tests that need pages of their own (an inline script, a page with links).
#pragma once

#include "app/asset_table.h"

#include <map>
#include <string>
#include <vector>

namespace quarnel::testing {

using AssetFiles = std::map<std::string, std::string>;

class BuiltAssetTable {
public:
    // Keys are request paths ("/index.html"); `injected_scripts` become the
    // table's injected scripts with their hashes.
    explicit BuiltAssetTable(AssetFiles files, std::vector<std::string> injected_scripts = {});
    BuiltAssetTable(const BuiltAssetTable&) = delete;
    BuiltAssetTable& operator=(const BuiltAssetTable&) = delete;

    const app::AssetTable& table() const { return m_table; }
    // Makes one entry's stream undecodable (it keeps its recorded size).
    void damage(const std::string& key);

private:
    std::vector<std::string> m_keys;
    std::vector<std::string> m_streams;
    std::vector<app::AssetEntry> m_entries;
    std::vector<std::string> m_scripts;
    std::vector<std::string> m_hashes;
    std::vector<std::string_view> m_script_views;
    std::vector<std::string_view> m_hash_views;
    app::AssetTable m_table;
};

// "'sha256-" + base64 of the digest + "'", computed with OpenSSL.
std::string sha256_policy_source(const std::string& text);

} // namespace quarnel::testing
