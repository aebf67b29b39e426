// Serving the embedded UI: a request path of the application's origin becomes
// the file's bytes, its content type and, for a page, the content security
// policy of its response. The desktop shell's URL scheme and the browser-test
// server both answer through this, so both serve the same bytes under the same
// policy. Any thread; decoding allocates the one file asked for.
#pragma once

#include "app/asset_table.h"
#include "core/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::app {

struct AssetResponse {
    std::string key; // the entry that answered
    std::string body;
    std::string content_type; // "text/html; charset=utf-8", "image/png", …
    // The "Content-Security-Policy" header, for pages only.
    std::optional<std::string> content_security_policy;
    bool fallback = false; // the path was not found and the page answered instead
};

// Lookup order: the path without query or fragment (percent-decoded), then with
// ".html", then with "/index.html"; when none is a key, "/index.html" itself.
// Fails only when the table has no "/index.html" either ("asset {path} not
// found") or the entry does not decode.
Result<AssetResponse> serve_asset(
    const AssetTable& table, std::string_view request_path, std::string_view policy);

// The policy of a page's response: the configured policy with a script-src that
// admits, besides 'self', the hashes of the shell's injected scripts and of the
// page's own inline scripts. Without any such hash the policy is unchanged.
std::string page_policy(const AssetTable& table, std::string_view page_key, std::string_view policy);

// The content type of a file: by extension for HTML, style sheets, scripts,
// SVG and a few more; otherwise by its first bytes; else application/octet-stream.
std::string content_type_for(std::string_view key, std::string_view first_bytes);

} // namespace quarnel::app
