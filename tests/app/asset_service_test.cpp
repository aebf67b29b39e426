/*
 * Checks how a request path becomes a response: the lookup in an asset table, the fallback to the
 * main page, the content type and the policy sent with pages. Most behaviour is tested on small
 * tables built here, so exact keys and bodies are known. The last two tests run on the table
 * embedded in the program and check that its entries decode and that its script hashes fit its
 * scripts.
 */
#include "app/asset_service.h"

#include "app/app_context.h"
#include "asset_tables.h"
#include "core/base64.h"

#include <gtest/gtest.h>
#include <regex>

using namespace quarnel;
using namespace quarnel::app;
namespace qt = quarnel::testing;

namespace {

// Ends with a semicolon, so that a script-src directive can be appended directly after it.
constexpr std::string_view policy = "default-src 'self';";
// A PNG signature followed by 24 zero bytes, 32 in all. It is no complete image, but the zeros
// show whether a body is cut short by being treated as a C string.
const std::string png_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0');

// Holds a page reachable by adding ".html", one reachable by adding "/index.html", and a key with
// a space for the decoding cases. The script in the last argument gives the table a hash to put in
// the policy.
qt::BuiltAssetTable make_table()
{
    return qt::BuiltAssetTable(
        qt::AssetFiles {
            { "/index.html", "<!doctype html><title>page</title>" },
            { "/about.html", "<p>about</p>" },
            { "/docs/index.html", "<p>docs</p>" },
            { "/assets/app.js", "export {};" },
            { "/assets/app.css", "body{}" },
            { "/logo.svg", "<svg/>" },
            { "/devices/com.apple.iphone-13-2.png", png_bytes },
            { "/a b.txt", "spaced" },
        },
        { "console.log('injected');" });
}

} // namespace

TEST(AssetService, FindsEachPathInTheLookupOrder)
{
    auto built = make_table();
    struct Case {
        const char* path;
        const char* key;
        bool fallback;
    };
    // Query and fragment are removed before the lookup. "/" and an unknown path both end at
    // "/index.html", but only the unknown one counts as a fallback. A path with a broken escape
    // also gets the page and not an error.
    const Case cases[] = {
        { "/", "/index.html", false },
        { "", "/index.html", false },
        { "/index.html", "/index.html", false },
        { "/about", "/about.html", false },
        { "/docs", "/docs/index.html", false },
        { "/docs/", "/docs/index.html", false },
        { "/assets/app.js?v=3#top", "/assets/app.js", false },
        { "/a%20b.txt", "/a b.txt", false },
        { "/devices/com.apple.iphone-13-2.png", "/devices/com.apple.iphone-13-2.png", false },
        { "/devices/com.apple.iphone-99-1.png", "/index.html", true },
        { "/no/such/page", "/index.html", true },
        { "/%zz", "/index.html", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto served = serve_asset(built.table(), c.path, policy);
        ASSERT_TRUE(served) << served.error().text();
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->fallback, c.fallback);
    }
}

TEST(AssetService, TypesFilesAndPutsThePolicyOnPagesOnly)
{
    auto built = make_table();
    // Computed from the script text instead of read from the table, so a wrong hash in the table
    // is noticed.
    std::string hash = qt::sha256_policy_source("console.log('injected');");
    struct Case {
        const char* path;
        const char* content_type;
        bool has_policy;
    };
    const Case cases[] = {
        { "/", "text/html; charset=utf-8", true },
        { "/assets/app.js", "text/javascript; charset=utf-8", false },
        { "/assets/app.css", "text/css; charset=utf-8", false },
        { "/logo.svg", "image/svg+xml", false },
        { "/devices/com.apple.iphone-13-2.png", "image/png", false },
        { "/a b.txt", "text/plain; charset=utf-8", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto served = serve_asset(built.table(), c.path, policy);
        ASSERT_TRUE(served) << served.error().text();
        EXPECT_EQ(served->content_type, c.content_type);
        // Ends the test on a mismatch, as the optional is dereferenced below.
        ASSERT_EQ(served->content_security_policy.has_value(), c.has_policy);
        if (c.has_policy) {
            EXPECT_EQ(
                *served->content_security_policy, "default-src 'self'; script-src 'self' " + hash + ";");
        }
    }
    EXPECT_EQ(serve_asset(built.table(), "/devices/com.apple.iphone-13-2.png", policy)->body, png_bytes);
}

TEST(AssetService, PolicyIsUnchangedWithoutHashes)
{
    // No scripts are passed, so there is no hash to add and the policy must come back exactly as
    // given, without an empty script-src.
    qt::BuiltAssetTable built(qt::AssetFiles { { "/index.html", "<p>x</p>" } });
    auto served = serve_asset(built.table(), "/", policy);
    ASSERT_TRUE(served);
    EXPECT_EQ(*served->content_security_policy, policy);
}

TEST(AssetService, FailsWithoutAPageOrOnADamagedStream)
{
    // Without "/index.html" the fallback has nothing to serve either. The error names the path
    // that was asked for, not the page that was tried last.
    qt::BuiltAssetTable no_page(qt::AssetFiles { { "/app.js", "1" } });
    auto missing = serve_asset(no_page.table(), "/other", policy);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "asset /other not found");

    qt::BuiltAssetTable damaged(qt::AssetFiles { { "/index.html", std::string(300, 'x') } });
    damaged.damage("/index.html");
    auto broken = serve_asset(damaged.table(), "/", policy);
    ASSERT_FALSE(broken);
    // The request was for "/", but the error names the entry whose stream failed. Only its
    // beginning is compared, leaving the detail after it free.
    EXPECT_TRUE(broken.error().text().starts_with("asset /index.html is damaged")) << broken.error().text();
}

TEST(AssetService, ContentTypesBySniffingWhenTheExtensionSaysNothing)
{
    struct Case {
        const char* key;
        std::string head;
        const char* type;
    };
    // Heads with zero bytes need an explicit length, or the string would end at the first zero.
    // The "ftyp" literals are split because "f" is a hex digit and would be read as part of the
    // escape before it. The brand after "ftyp", at offset 8, tells QuickTime from HEIC. The last
    // case has no content at all, so its type comes from the extension, whatever its case.
    const Case cases[] = {
        { "/x", std::string("\xff\xd8\xff\xe0", 4), "image/jpeg" },
        { "/x", "GIF89a....", "image/gif" },
        { "/x", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp" },
        { "/x.mov",
            std::string("\0\0\0\x14"
                        "ftypqt  ",
                12),
            "video/quicktime" },
        { "/x",
            std::string("\0\0\0\x18"
                        "ftypheic",
                12),
            "image/heic" },
        { "/x", "plain words", "application/octet-stream" },
        { "/X.HTML", "", "text/html; charset=utf-8" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(content_type_for(c.key, c.head), c.type);
    }
}

TEST(EmbeddedAssets, EveryEntryDecodesAndThePageHasNoInlineScript)
{
    const AssetTable& table = embedded_asset_table();
    ASSERT_FALSE(table.entries.empty());
    // Strictly less, so a duplicate key fails as well as a misplaced one.
    for (std::size_t i = 1; i < table.entries.size(); ++i)
        EXPECT_LT(table.entries[i - 1].key, table.entries[i].key) << "keys must be sorted and unique";
    for (const auto& entry : table.entries) {
        SCOPED_TRACE(std::string(entry.key));
        EXPECT_TRUE(entry.key.starts_with("/"));
        auto decoded = decode_asset(entry);
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(decoded->size(), entry.size);
    }
    const AssetEntry* page = find_asset(table, "/index.html");
    ASSERT_NE(page, nullptr);
    // Dereferenced without a check because the loop above has already decoded every entry, this
    // page included.
    std::string html = *decode_asset(*page);
    EXPECT_NE(html.find("<title>Quarnel</title>"), std::string::npos);
    EXPECT_NE(html.find("id=\"root\""), std::string::npos);
    // Every script element loads a file; an inline one would be blocked by the policy.
    std::regex script_tag("<script([^>]*)>", std::regex::icase);
    for (auto it = std::sregex_iterator(html.begin(), html.end(), script_tag); it != std::sregex_iterator();
         ++it)
        EXPECT_NE((*it)[1].str().find("src="), std::string::npos) << (*it)[0].str();
    EXPECT_TRUE(page_script_hashes(table, "/index.html").empty());
}

TEST(EmbeddedAssets, GlobalHashIsTheDigestOfTheInjectedScript)
{
    const AssetTable& table = embedded_asset_table();
    ASSERT_EQ(table.injected_scripts.size(), 1u);
    ASSERT_EQ(table.global_script_hashes.size(), 1u);
    std::string script(table.injected_scripts.front());
    EXPECT_NE(script.find("plugin:opener|open_url"), std::string::npos);
    // A browser runs an inline script only if the hash matches its exact bytes, so changing even a
    // space in the script requires a new hash.
    EXPECT_EQ(table.global_script_hashes.front(), qt::sha256_policy_source(script));
    // A policy source: "'sha256-" + the base64 of a 32-byte digest + "'".
    std::string_view hash = table.global_script_hashes.front();
    ASSERT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("'")) << hash;
    // The prefix takes 8 characters and the closing quote one, hence the 9. A 32-byte digest is 44
    // base64 characters, so the whole source has 53 and 44 remain.
    auto digest = core::base64_decode(hash.substr(8, hash.size() - 9));
    ASSERT_TRUE(digest) << hash;
    EXPECT_EQ(digest->size(), 32u);
}
