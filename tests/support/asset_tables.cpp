/*
 * Turns files held in memory into an asset table of the form the application reads, with brotli
 * streams, injected scripts and their policy hashes. The constructor does all the work, and the
 * table then refers to strings the object owns, so it must not outlive that object. One stream can
 * be spoiled afterwards to test how a decoding failure is handled.
 */
#include "asset_tables.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <stdexcept>

namespace quarnel::testing {

static std::string brotli(const std::string& data)
{
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    // Goes in as the room available and comes back as the length written, to which the buffer is
    // then cut.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, data.size(),
            reinterpret_cast<const std::uint8_t*>(data.data()), &size,
            reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("brotli failed");
    out.resize(size);
    return out;
}

std::string sha256_policy_source(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    // Four characters for each three bytes begun, plus the zero byte EVP_EncodeBlock appends. A
    // 32-byte digest needs 4 * 11 + 1 = 45; the call returns 44, and the resize drops the zero.
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    int n
        = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
    base64.resize(static_cast<std::size_t>(n));
    return "'sha256-" + base64 + "'";
}

BuiltAssetTable::BuiltAssetTable(AssetFiles files, std::vector<std::string> injected_scripts)
    : m_scripts(std::move(injected_scripts))
{
    // Reserved up front: the entries point into these strings.
    m_keys.reserve(files.size());
    m_streams.reserve(files.size());
    for (const auto& [key, content] : files) {
        m_keys.push_back(key);
        m_streams.push_back(brotli(content));
        m_entries.push_back({ m_keys.back(), reinterpret_cast<const std::uint8_t*>(m_streams.back().data()),
            m_streams.back().size(), content.size() });
    }
    for (const auto& script : m_scripts)
        m_hashes.push_back(sha256_policy_source(script));
    // Views are taken in loops of their own, once the strings are all in place: m_hashes grows
    // without a reserve, and a view taken during that growth could be left dangling.
    for (const auto& script : m_scripts)
        m_script_views.push_back(script);
    for (const auto& hash : m_hashes)
        m_hash_views.push_back(hash);
    m_table.entries = m_entries;
    m_table.injected_scripts = m_script_views;
    m_table.global_script_hashes = m_hash_views;
}

void BuiltAssetTable::damage(const std::string& key)
{
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        if (m_keys[i] != key) continue;
        // Flipped in place, so the entry's pointer and sizes stay valid. A second call for the
        // same key restores the stream; an unknown key changes nothing.
        for (char& c : m_streams[i])
            c = static_cast<char>(~c);
    }
}

} // namespace quarnel::testing
