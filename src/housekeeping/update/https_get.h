// The updater's HTTPS client, on libcurl: GET only, TLS 1.2 or newer with the
// peer's certificate chain and host name verified, every step (name
// resolution included) under one deadline, the reply's headers and body
// bounded in size. Plain http is refused. Redirects are followed (https only,
// at most five). Proxies are taken from https_proxy / all_proxy / no_proxy as
// libcurl reads them. Blocks; a command worker or a test thread, never the
// main thread.
#pragma once

#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::housekeeping::update {

struct HttpsOptions {
    // Trust anchors in PEM; none means the system's store.
    std::optional<std::filesystem::path> ca_file;
    std::chrono::milliseconds timeout { 30'000 }; // the whole exchange, redirects included
    std::uint64_t max_body_bytes = 1 << 20;
    std::string accept; // the Accept header, when not empty
    std::string user_agent = "Quarnel";
};

struct HttpsUrl {
    std::string host;
    std::uint16_t port = 443;
    std::string target; // path and query, "/" at least
};

// The parts of an https URL. Fails with "the URL {url} is not an https URL"
// (for http and every other scheme) or "the URL {url} is not valid".
Result<HttpsUrl> parse_https_url(std::string_view url);

struct HttpsReply {
    int status = 0;
    std::optional<std::uint64_t> content_length;
    std::string body; // empty when a sink took the body
};

// Called once with the announced length (when known) before the first chunk.
using BodyStart = std::function<void(std::optional<std::uint64_t> content_length)>;
// Takes each chunk of a successful (2xx) body; a failure ends the transfer.
using BodySink = std::function<Result<void>(std::string_view chunk)>;

// One reply head as libcurl hands it over, a line at a time (interim
// replies and redirects each start a new head with their status line):
// bounded in size, its Content-Length and Location read. Pure.
class ReplyHead {
public:
    static constexpr std::size_t max_header_bytes = 64 << 10;

    // Fails with "the reply of the update server is too large" once the head
    // passes max_header_bytes.
    Result<void> read_line(std::string_view line);
    // The blank line that ends a head was read.
    bool ended() const { return m_ended; }
    std::optional<std::uint64_t> content_length() const { return m_content_length; }
    const std::string& location() const { return m_location; }

    enum class Verdict : std::uint8_t {
        Next, // an interim reply or a redirect: another head follows
        DropBody, // a final reply whose body is not read
        ReadBody, // a success whose body is read
    };
    // What the ended head with `status` means. Fails with "the reply of the
    // update server is not valid HTTP" (a Content-Length that is no number),
    // the fault of a redirect's https URL, or "... is too large" (an
    // announced body over the bound).
    Result<Verdict> judge(long status, const HttpsOptions& options);
    // The final reply is a success whose body is wanted.
    bool wants_body() const { return m_wanted; }

private:
    std::size_t m_bytes = 0;
    bool m_ended = false;
    std::optional<std::uint64_t> m_content_length;
    bool m_bad_length = false;
    std::string m_location;
    bool m_wanted = false;
};

// GETs `url`. Without a sink the body is returned in the reply; with one, a
// 2xx body goes to the sink and any other reply's body is dropped. Fails with
// the URL's fault, "could not connect to {host}: {reason}", "TLS handshake
// with {host} failed: {reason}" ({reason} is libcurl's account), "the update
// server took too long to answer", "the reply of the update server is too
// large" (headers or body over the bound, announced or counted), "the reply
// of the update server is not valid HTTP", "the update server closed the
// connection early", "too many redirects", the sink's own failure, or
// libcurl's text for what is none of these.
Result<HttpsReply> https_get(std::string_view url, const HttpsOptions& options, const BodyStart& start = {},
    const BodySink& sink = {});

} // namespace quarnel::housekeeping::update
