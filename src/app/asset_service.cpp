/*
 * Answers a request path with an embedded file, ready to send. The path is decoded and tried
 * against the table under several keys, with the main page as the last resort; the entry found is
 * then decompressed. Its key and first bytes give the content type, and an HTML entry also gets a
 * policy that admits its script hashes. Nothing is kept between calls, so the result depends only
 * on the arguments.
 */
#include "app/asset_service.h"

#include "core/ascii_text.h"
#include "core/log.h"
#include "core/percent_decoding.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <utility>

namespace quarnel::app {

namespace {

constexpr std::string_view assets_log_target = "quarnel_lib::assets";
constexpr std::string_view page_key = "/index.html";

// A dot counts only after the last slash: "/v1.2/readme" has no extension, while "/a.min.js" gives
// "js".
std::string_view extension_of(std::string_view key)
{
    auto slash = key.rfind('/');
    auto dot = key.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return key.substr(dot + 1);
}

bool is_page(std::string_view key)
{
    auto ext = core::ascii_lower(extension_of(key));
    return ext == "html" || ext == "htm";
}

} // namespace

// The extension wins over the bytes. PNG, JPEG and the other signature types have no row in the
// first table, so they are recognised by content even when their name has an extension.
std::string content_type_for(std::string_view key, std::string_view first_bytes)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> by_extension { {
        { "html", "text/html; charset=utf-8" },
        { "htm", "text/html; charset=utf-8" },
        { "css", "text/css; charset=utf-8" },
        { "js", "text/javascript; charset=utf-8" },
        { "mjs", "text/javascript; charset=utf-8" },
        { "svg", "image/svg+xml" },
        { "json", "application/json" },
        { "map", "application/json" },
        { "txt", "text/plain; charset=utf-8" },
        { "wasm", "application/wasm" },
        { "woff2", "font/woff2" },
        { "woff", "font/woff" },
        { "ttf", "font/ttf" },
        { "ico", "image/x-icon" },
        { "mp4", "video/mp4" },
        { "webm", "video/webm" },
    } };
    auto ext = core::ascii_lower(extension_of(key));
    for (const auto& [name, type] : by_extension)
        if (ext == name) return std::string(type);

    // These views are made from C strings and end at the first NUL, so a signature containing a
    // zero byte would need an explicit length.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> by_magic { {
        { "\x89PNG\r\n\x1a\n", "image/png" },
        { "\xff\xd8\xff", "image/jpeg" },
        { "GIF87a", "image/gif" },
        { "GIF89a", "image/gif" },
        { "%PDF-", "application/pdf" },
        { "OggS", "audio/ogg" },
    } };
    for (const auto& [magic, type] : by_magic)
        if (first_bytes.starts_with(magic)) return std::string(type);
    // Bytes 4 to 7 of a RIFF file hold its length, which varies, so the test skips them.
    if (first_bytes.size() >= 12 && first_bytes.substr(0, 4) == "RIFF" && first_bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    // An ISO media file starts with a four-byte box size, then "ftyp" and the major brand. Brands
    // not named here count as MP4.
    if (first_bytes.size() >= 12 && first_bytes.substr(4, 4) == "ftyp") {
        auto brand = first_bytes.substr(8, 4);
        if (brand == "heic" || brand == "heix" || brand == "mif1") return "image/heic";
        if (brand == "qt  ") return "video/quicktime";
        return "video/mp4";
    }
    return "application/octet-stream";
}

std::string page_policy(const AssetTable& table, std::string_view page, std::string_view policy)
{
    std::string sources;
    for (auto hash : table.global_script_hashes)
        sources += fmt::format(" {}", hash);
    for (auto hash : page_script_hashes(table, page))
        sources += fmt::format(" {}", hash);
    // Scripts otherwise fall back to default-src 'self'; the explicit directive
    // keeps 'self' and adds the hashes. No nonces are added: a nonce in
    // style-src would switch off its 'unsafe-inline', on which the page's
    // inline styles rely, and the shell's own scripts are user scripts of the
    // web view, which the page's policy does not govern.
    if (sources.empty()) return std::string(policy);
    // Only a space is inserted, so a non-empty policy must end with ";" or script-src would run
    // into its last directive. It must not have a script-src of its own either, since browsers
    // heed the first and ignore repeats. "default-src 'self';" with one hash H becomes
    // "default-src 'self'; script-src 'self' H;".
    std::string out(policy);
    if (!out.empty() && out.back() != ' ') out += ' ';
    out += fmt::format("script-src 'self'{};", sources);
    return out;
}

Result<AssetResponse> serve_asset(
    const AssetTable& table, std::string_view request_path, std::string_view policy)
{
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    // A path that does not decode is looked up as it was sent.
    std::string key = core::percent_decode(path).value_or(std::string(path));
    if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');

    // For "/help/" the base is "/help", so the keys tried are "/help/", "/help.html" and
    // "/help/index.html". The size test keeps "/" from becoming empty.
    std::string base = key;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const AssetEntry* entry = find_asset(table, key);
    if (!entry) entry = find_asset(table, base + ".html");
    // The root is handled apart because appending to it would give "//index.html", which does not
    // match the page's key.
    if (!entry) entry = find_asset(table, base == "/" ? std::string(page_key) : base + "/index.html");
    bool fallback = false;
    if (!entry) {
        entry = find_asset(table, page_key);
        if (!entry) return fail(fmt::format("asset {} not found", key));
        log::debug(assets_log_target, "asset {} not found; serving {} in its place", key, page_key);
        fallback = true;
    }

    AssetResponse response;
    response.key = std::string(entry->key);
    response.body = QZ_TRY(decode_asset(*entry));
    // Sixteen bytes are enough, as the longest signature test reads twelve.
    response.content_type = content_type_for(entry->key, std::string_view(response.body).substr(0, 16));
    response.fallback = fallback;
    // The hashes are chosen by the entry that answered, not by the path requested; a fallback
    // therefore carries the main page's hashes.
    if (is_page(entry->key)) response.content_security_policy = page_policy(table, entry->key, policy);
    return response;
}

} // namespace quarnel::app
