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
