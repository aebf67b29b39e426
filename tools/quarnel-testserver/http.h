// A small HTTP/1.1 reader and writer for the browser-test server: one request
// per connection, every read and write bounded in size and time. Blocking;
// runs on the connection's own thread.
#pragma once

#include "core/http_request.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::testserver {

using Clock = std::chrono::steady_clock;

struct HttpLimits {
    std::size_t max_head_bytes = 16 * 1024;
    std::size_t max_headers = 100;
    std::size_t max_body_bytes = 64u << 20;
    std::chrono::milliseconds read_time = std::chrono::seconds(10);
};

// The head as the media server reads it too, and the body.
struct HttpRequest : core::HttpRequestHead {
    std::string body;

    // The value of one query parameter (percent-decoded), or none.
    std::optional<std::string> query_value(std::string_view name) const;
    // The value of one cookie of the Cookie header, or none.
    std::optional<std::string> cookie(std::string_view name) const;
};

// How reading a request ended. For the failures, `status` is the answer to
// send (0: send nothing, the peer is gone or silent).
struct ReadOutcome {
    std::optional<HttpRequest> request;
    int status = 0;
};

ReadOutcome read_request(int fd, const HttpLimits& limits);

struct HttpResponse {
    int status = 200;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Writes the whole response (with Content-Length and Connection: close) or
// gives up at the deadline. False when the peer went away.
bool write_response(int fd, const HttpResponse& response, bool head_only = false);
// Writes raw bytes (the event stream) with a deadline.
bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace quarnel::testserver
