/*
 * Runs the updater's check, download and version comparison, the first two over real TLS
 * connections to loopback servers. The fixture points UpdaterOptions at its own server,
 * certificate and signing key; a test then sets the replies with serve, alters the options or the
 * environment, and compares the outcome. Larger tests are tables of cases, with SCOPED_TRACE
 * naming the row that failed. Error texts are compared literally, so rewording a message in the
 * updater means changing it here as well. The version test at the end needs no server.
 */
#include "housekeeping/update/update_exchange.h"
#include "loopback_https.h"
#include "temp_home.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace quarnel::housekeeping::update {
namespace {

using update_test::CannedReply;
using update_test::LoopbackHttps;
using update_test::MinisignSigner;

// The version rows below are chosen around this value: 0.1.1 is older, 0.1.10 newer. It must also
// appear in the query of the first request.
constexpr std::string_view running_version = "0.1.2";

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A small tar archive with one file, made by the system's tar.
std::string make_archive(const std::filesystem::path& folder)
{
    auto source = folder / "release";
    std::filesystem::create_directories(source / "bin");
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before tar reads it.
    std::ofstream(source / "bin" / "quarnel") << "new release\n";
    auto archive = folder / "release.tar.gz";
    // -C makes the stored names start at bin/ instead of the temporary path, which is why the
    // install test finds bin/quarnel directly under the installed folder. The quotes keep a path
    // with spaces in one piece.
    std::string command = "tar -czf '" + archive.string() + "' -C '" + source.string() + "' bin";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_file(archive);
}

// Lists folders as well as files, so even an empty directory left behind by a failed install is
// noticed. A folder that does not exist counts as empty.
std::vector<std::string> names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(std::filesystem::relative(entry.path(), folder).string());
    // Directory iteration has no fixed order, so the names are sorted to make lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

class UpdateExchangeTest : public ::testing::Test {
protected:
    UpdateExchangeTest()
        : server(home.root())
    {
        // The exchanges stay on loopback whatever proxy the machine names.
        for (const char* name :
            { "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            home.set_env(name, std::nullopt);
        // The updater is expected to replace {{current_version}}, giving ?v=0.1.2 in the request
        // target.
        options.endpoints = { server.url("/updates/latest.json?v={{current_version}}") };
        options.pubkey = signer.public_key_setting();
        options.current_version = std::string(running_version);
        options.platform = "linux-x86_64";
        options.ca_file = server.ca_file();
        options.check_timeout = std::chrono::milliseconds(3000);
        options.download_timeout = std::chrono::milliseconds(3000);
    }

    // The endpoint answers `reply`; the archive is served at /release.tar.gz,
    // and /moved.json answers that there is no update.
    void serve(CannedReply reply, std::string archive = {})
    {
        // The lambda runs on the server's thread after this function has returned, so it holds
        // copies; references would dangle. The endpoint is matched by prefix because its query
        // varies, for example ?v=0.1.2 or ?again.
        server.serve([reply, archive](const std::string& target) {
            if (target.starts_with("/updates/latest.json")) return reply;
            if (target == "/release.tar.gz") return CannedReply { 200, archive, {} };
            if (target == "/moved.json") return CannedReply { 204, "", {} };
            return CannedReply { 404, "", {} };
        });
    }

    std::string offer_json(std::string version, std::string url, std::string signature)
    {
        Json reply = { { "version", version }, { "notes", "Fixes" }, { "pub_date", "2026-12-01T10:00:00Z" } };
        // An empty argument leaves the field out of the JSON altogether, which is how the rows for
        // a missing url or signature are made.
        if (!url.empty()) reply["url"] = url;
        if (!signature.empty()) reply["signature"] = signature;
        return reply.dump();
    }

    // Declared before the server, whose constructor writes its certificate under home.root().
    // Members are destroyed in reverse, so the server has stopped before home goes.
    testing::TempHome home;
    LoopbackHttps server;
    MinisignSigner signer;
    UpdaterOptions options;
};

TEST_F(UpdateExchangeTest, CheckAnswersByTheEndpointsReply)
{
    // The check does not verify the signature against an archive, so one over "x" is enough for
    // the rows that offer an update.
    auto sig = signer.sign("x", "timestamp:1");
    // There is no url or signature at the top level: the updater has to take the entry named by
    // options.platform. The other entry has a different URL, so a wrong choice fails the URL
    // comparison.
    Json platforms = { { "version", "0.2.0" }, { "notes", "Platform build" },
        { "platforms",
            { { "darwin-aarch64", { { "url", "https://example.invalid/mac" }, { "signature", "mac" } } },
                { "linux-x86_64", { { "url", server.url("/release.tar.gz") }, { "signature", sig } } } } } };
    // A row with neither a version nor an error expects a check that succeeds and finds no update.
    struct Case {
        const char* name;
        CannedReply reply;
        std::optional<std::string> offered; // the version offered, when one is
        std::string error; // the failure text, when the check fails
    };
    // 0.1.10 must beat 0.1.2 although it sorts lower as text. The oversized bodies are 2 << 20 =
    // 2097152 bytes, sent once with a length and once chunked, so the limit has to hold without a
    // Content-Length too. The 70 KiB header comes with a two-byte body, so there the head alone is
    // too large. Redirects are tried with a relative and an absolute target, and the endless one
    // leads back to the endpoint's own prefix, which answers with the same redirect again.
    const Case cases[] = {
        { "no update", { 204, "", {} }, std::nullopt, "" },
        { "server error", { 500, "oops", {} }, std::nullopt,
            "update endpoint did not respond with a successful status code" },
        { "not found", { 404, "", {} }, std::nullopt,
            "update endpoint did not respond with a successful status code" },
        { "newer", { 200, offer_json("0.2.0", server.url("/release.tar.gz"), sig), {} }, "0.2.0", "" },
        { "newer, chunked", { 200, offer_json("v0.1.10", server.url("/release.tar.gz"), sig), {}, true },
            "v0.1.10", "" },
        { "platforms object", { 200, platforms.dump(), {} }, "0.2.0", "" },
        { "older", { 200, offer_json("0.1.1", server.url("/release.tar.gz"), sig), {} }, std::nullopt, "" },
        { "the same", { 200, offer_json("0.1.2", server.url("/release.tar.gz"), sig), {} }, std::nullopt,
            "" },
        { "pre-release of the same", { 200, offer_json("0.1.2-rc.1", server.url("/r"), sig), {} },
            std::nullopt, "" },
        { "no url", { 200, offer_json("0.2.0", "", sig), {} }, std::nullopt,
            "the `url` field was not set on the updater response" },
        { "no signature", { 200, offer_json("0.2.0", server.url("/r"), ""), {} }, std::nullopt,
            "the `signature` field was not set on the updater response" },
        { "no version", { 200, R"({"url":"https://a/b","signature":"c"})", {} }, std::nullopt,
            "the `version` field was not set on the updater response" },
        { "bad version", { 200, offer_json("soon", server.url("/r"), sig), {} }, std::nullopt,
            "the version soon is not a semantic version" },
        { "not JSON", { 200, "<html>", {} }, std::nullopt, "the updater response is not a JSON object" },
        { "too large", { 200, std::string(2 << 20, ' '), {} }, std::nullopt,
            "the reply of the update server is too large" },
        { "too large, chunked", { 200, std::string(2 << 20, ' '), {}, true }, std::nullopt,
            "the reply of the update server is too large" },
        { "not HTTP", { .raw = "hello\r\n\r\n" }, std::nullopt,
            "the reply of the update server is not valid HTTP" },
        { "length not a number", { .raw = "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n{}" }, std::nullopt,
            "the reply of the update server is not valid HTTP" },
        { "closed early", { .raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{}" }, std::nullopt,
            "the update server closed the connection early" },
        { "redirect on the same server", { 302, "", { "Location: /moved.json" } }, std::nullopt, "" },
        { "redirect to https", { 302, "", { "Location: " + server.url("/moved.json") } }, std::nullopt, "" },
        { "redirect to plain http", { 307, "", { "Location: http://127.0.0.1:1/moved.json" } }, std::nullopt,
            "the URL http://127.0.0.1:1/moved.json is not an https URL" },
        { "endless redirects", { 301, "", { "Location: /updates/latest.json?again" } }, std::nullopt,
            "too many redirects" },
        { "headers too large", { 200, "{}", { "X-Padding: " + std::string(70 << 10, 'a') } }, std::nullopt,
            "the reply of the update server is too large" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.reply);
        auto result = check_for_update(options);
        if (!c.error.empty()) {
            // ASSERT leaves the whole test, not just this row, because the next line reads an
            // error that exists only on failure.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(result) << result.error().text();
        // Two levels are checked: the result holds no error, and the optional inside it holds an
        // offer only when one is expected. Dereferencing twice below depends on both.
        ASSERT_EQ(result->has_value(), c.offered.has_value());
        if (c.offered) {
            // The version is expected as the server wrote it, so the leading "v" of v0.1.10 stays.
            EXPECT_EQ((*result)->version, *c.offered);
            EXPECT_EQ((*result)->url, server.url("/release.tar.gz"));
        }
    }
    auto seen = server.requests();
    ASSERT_FALSE(seen.empty());
    // The server keeps its requests across all rows, so the front one comes from the first row,
    // before any redirect.
    EXPECT_EQ(seen.front().target, "/updates/latest.json?v=0.1.2");
    EXPECT_NE(seen.front().headers.find("Accept: application/json"), std::string::npos);
}

TEST_F(UpdateExchangeTest, CheckRefusesWhatItCannotTrust)
{
    // This reply would make the check succeed with no update, so an error must come from the
    // changed options.
    serve({ 204, "", {} });
    struct Case {
        const char* name;
        std::function<void(UpdaterOptions&)> change;
        std::string error_start;
    };
    // Without ca_file the self-signed certificate has no trusted issuer. The localhost row keeps
    // the trust anchor and reaches the same server, so just the name is wrong.
    const Case cases[] = {
        { "plain http endpoint",
            [](UpdaterOptions& o) {
                o.endpoints = { "http://127.0.0.1:1/latest.json?v={{current_version}}" };
            },
            "The configured updater endpoint must use a secure protocol like `https`." },
        { "no key configured", [](UpdaterOptions& o) { o.pubkey.clear(); },
            "the update public key is not a valid minisign public key: no key is configured" },
        { "certificate not trusted", [](UpdaterOptions& o) { o.ca_file.reset(); },
            "TLS handshake with 127.0.0.1 failed" },
        { "host name not in the certificate",
            [this](UpdaterOptions& o) {
                o.endpoints
                    = { "https://localhost:" + std::to_string(server.port()) + "/updates/latest.json" };
            },
            "TLS handshake with localhost failed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row changes its own copy, so one row's settings do not carry over to the next.
        auto changed = options;
        c.change(changed);
        auto result = check_for_update(changed);
        ASSERT_FALSE(result);
        // Just the start is compared, which leaves room for further detail after a TLS failure.
        EXPECT_TRUE(result.error().text().starts_with(c.error_start)) << result.error().text();
    }
}

TEST_F(UpdateExchangeTest, CheckGoesThroughTheProxyTheEnvironmentNames)
{
    serve({ 204, "", {} });
    update_test::LoopbackConnectProxy proxy;
    // Set after the fixture's constructor has cleared the proxy variables, so this is the one
    // proxy in force.
    home.set_env("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    auto result = check_for_update(options);
    ASSERT_TRUE(result) << result.error().text();
    auto tunnels = proxy.requests();
    ASSERT_EQ(tunnels.size(), 1u);
    // The space after the port makes the match exact: without it, port 4433 would also accept
    // 44330.
    EXPECT_TRUE(tunnels.front().starts_with("CONNECT 127.0.0.1:" + std::to_string(server.port()) + " "))
        << tunnels.front();

    // A host no_proxy names is reached directly.
    home.set_env("no_proxy", "127.0.0.1");
    result = check_for_update(options);
    ASSERT_TRUE(result) << result.error().text();
    // The proxy's list keeps growing while it lives, so a count still at 1 shows that the second
    // check did not pass through it.
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(UpdateExchangeTest, CheckGivesUpAtItsTimeLimit)
{
    // The last value is `stall`: the server completes the handshake and reads the request, but
    // sends no reply.
    serve({ 200, "", {}, false, true });
    options.check_timeout = std::chrono::milliseconds(300);
    auto started = std::chrono::steady_clock::now();
    auto result = check_for_update(options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "the update server took too long to answer");
    // The bound lies well above the 300 ms limit, yet not beyond the two seconds of silence after
    // which the server itself would hang up, so the client's own limit must have ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(UpdateExchangeTest, InstallUnpacksOnlyAVerifiedArchive)
{
    auto archive = make_archive(home.tmp());
    const std::string comment = "timestamp:1765000000\tfile:release.tar.gz";
    const std::string other_comment = "timestamp:1765000000\tfile:other.tar.gz";
    // Has its own key and key id, so its signature is well formed but does not belong to
    // options.pubkey.
    MinisignSigner stranger;
    struct Case {
        const char* name;
        std::string served; // the bytes the download gets
        std::string signature;
        std::uint64_t max_bytes;
        std::string error; // empty: installed
    };
    // Each failing row breaks one thing. The tampered archive gains a byte after signing; the
    // tampered comment is printed in the file while the global signature covers other_comment; and
    // the oversized row has a good signature but a limit of 64 bytes, which the archive exceeds.
    // "hello" is valid base64 content, but lacks the four lines.
    const Case cases[] = {
        { "good prehashed signature", archive, signer.sign(archive, comment), 1 << 20, "" },
        { "good plain signature", archive, signer.sign(archive, comment, false), 1 << 20, "" },
        { "tampered archive", archive + "x", signer.sign(archive, comment), 1 << 20,
            "the update signature does not match the downloaded file" },
        { "tampered trusted comment", archive, signer.sign(archive, comment, true, &other_comment), 1 << 20,
            "the trusted comment of the update signature is not signed by the update key" },
        { "another key", archive, stranger.sign(archive, comment), 1 << 20,
            "the update signature was made with another key" },
        { "not a signature", archive, update_test::base64("hello"), 1 << 20,
            "the update signature is not a valid minisign signature: expected four lines with an untrusted "
            "and a "
            "trusted comment" },
        { "larger than allowed", archive, signer.sign(archive, comment), 64,
            "the update download failed: the reply of the update server is too large" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate folder for each row, so files unpacked by a good row cannot appear in the
        // listing of a failing one.
        auto root = home.root() / "updates" / c.name;
        // The offer is built by hand below, so the endpoint's reply plays no part; the served
        // archive is what counts.
        serve({ 204, "", {} }, c.served);
        UpdateOffer offer { "0.2.0", "0.1.2", "Fixes", std::nullopt, server.url("/release.tar.gz"),
            c.signature };
        auto limited = options;
        limited.max_download_bytes = c.max_bytes;
        std::vector<std::string> events;
        DownloadEvents report { [&](auto length) {
                                   // A download of unknown length is recorded as 0, which would
                                   // fail the comparison with the archive's size.
                                   events.push_back("started " + std::to_string(length.value_or(0)));
                               },
            [&](std::uint64_t) {
                // The number of progress calls depends on how the data arrives, so a run of them
                // is stored as one entry. back() needs a non-empty list, so the start must be
                // reported first.
                if (events.back() != "progress") events.push_back("progress");
            },
            [&] { events.push_back("finished"); } };
        auto installed = download_and_install(offer, limited, root, report);
        if (!c.error.empty()) {
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error().text(), c.error);
            // Nothing was unpacked and the unverified download is gone.
            EXPECT_EQ(names_in(root), std::vector<std::string>());
            continue;
        }
        ASSERT_TRUE(installed) << installed.error().text();
        EXPECT_EQ(read_file(*installed / "bin" / "quarnel"), "new release\n");
        // Compares the order as well as the content: the start with the full size, then progress,
        // then the finish.
        EXPECT_EQ(events,
            (std::vector<std::string> {
                "started " + std::to_string(archive.size()), "progress", "finished" }));
    }

    // An offer may not send the download over plain http, signed or not.
    UpdateOffer insecure { "0.2.0", "0.1.2", std::nullopt, std::nullopt, "http://127.0.0.1:1/release.tar.gz",
        signer.sign(archive, comment) };
    auto refused = download_and_install(insecure, options, home.root() / "updates" / "http");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
        "the update download failed: the URL http://127.0.0.1:1/release.tar.gz is not an https URL");
}

TEST(UpdateVersions, NewerFollowsSemanticVersioning)
{
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // Numbers compare by value, so 0.1.10 is above 0.1.9 and beta.10 above beta.9. A pre-release
    // ranks below its release, build data after "+" does not count, and a leading "v" is accepted.
    const Case cases[] = {
        { "0.1.3", "0.1.2", true },
        { "0.1.10", "0.1.9", true },
        { "1.0.0", "0.9.9", true },
        { "v0.2.0", "0.1.2", true },
        { "0.1.2", "0.1.2", false },
        { "0.1.1", "0.1.2", false },
        { "0.1.2-beta.2", "0.1.2", false },
        { "0.1.2", "0.1.2-beta.2", true },
        { "0.1.2-beta.10", "0.1.2-beta.9", true },
        { "0.1.2+build.7", "0.1.2", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " vs " + c.current);
        auto newer = is_newer_version(c.candidate, c.current);
        // `newer` itself only tells whether the versions could be parsed; the answer is *newer.
        // Testing the wrong one would make a plain "not newer" look like success.
        ASSERT_TRUE(newer) << newer.error().text();
        EXPECT_EQ(*newer, c.newer);
    }
    // Covers empty text, too few or too many parts, an empty part, an empty pre-release, letters
    // for numbers and a character that is not allowed. The expected outcome is an error, not an
    // answer of false.
    for (const char* bad : { "", "1.2", "1.2.3.4", "1..3", "1.2.3-", "a.b.c", "1.2.3-be$ta" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(is_newer_version(bad, "0.1.2"));
    }
}

} // namespace
} // namespace quarnel::housekeeping::update
