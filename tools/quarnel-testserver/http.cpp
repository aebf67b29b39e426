/*
 * Reads one HTTP request from a socket and writes one response, waiting in poll against a
 * deadline. read_request collects bytes up to the blank line after the head, has the core parser
 * split the head, then reads the body to its declared length. One deadline spans head and body, so
 * bytes that trickle in do not extend it. The query and cookie lookups work on the parsed head.
 * write_response builds the whole text in memory and passes it to write_all, which event streams
 * also call directly.
 */
#include "http.h"

#include "app/asset_service.h"
#include "core/ascii_text.h"
#include "core/http_text.h"
#include "core/percent_decoding.h"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

namespace quarnel::testserver {

namespace {

// Never negative, which poll would take as a wait without end. The cast cuts fractions, so 0.9 ms
// left gives 0 and counts as passed.
int remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Reads what is there, waiting at most until the deadline. 0 at the end of the
// stream, -1 on an error or when the deadline passed.
long read_some(int fd, char* buffer, std::size_t size, Clock::time_point deadline)
{
    for (;;) {
        int wait = remaining_ms(deadline);
        if (wait == 0) return -1;
        pollfd pfd { fd, POLLIN, 0 };
        int ready = ::poll(&pfd, 1, wait);
        // An interrupted wait starts over with the time that is left, so signals do not extend the
        // deadline.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        ssize_t n = ::recv(fd, buffer, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return n;
    }
}

// At most 18 digits, as the limits are far below that.
std::optional<std::size_t> parse_length(std::string_view text)
{
    // Eighteen nines stay below 2^63, so the value cannot overflow a 64-bit size. Leading zeros
    // count as digits too.
    if (text.size() > 18) return std::nullopt;
    return core::parse_unsigned<std::size_t>(text);
}

} // namespace

std::optional<std::string> HttpRequest::query_value(std::string_view wanted) const
{
    std::string_view rest = query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        auto eq = pair.find('=');
        // The name is compared as sent, undecoded, and the first match ends the search. A name
        // without "=" has the empty value.
        if (pair.substr(0, eq) != wanted) continue;
        return core::percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::optional<std::string> HttpRequest::cookie(std::string_view wanted) const
{
    auto cookies = header("cookie");
    if (!cookies) return std::nullopt;
    std::string_view rest = *cookies;
    while (!rest.empty()) {
        auto semicolon = rest.find(';');
        std::string_view pair = core::trim_http_space(rest.substr(0, semicolon));
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        auto eq = pair.find('=');
        // Pieces without "=" are skipped. The value starts after the first "=", so it may contain
        // more of them, and it is returned undecoded.
        if (eq != std::string_view::npos && pair.substr(0, eq) == wanted)
            return std::string(pair.substr(eq + 1));
    }
    return std::nullopt;
}

ReadOutcome read_request(int fd, const HttpLimits& limits)
{
    auto deadline = Clock::now() + limits.read_time;
    std::string data;
    char buffer[8192];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        long n = read_some(fd, buffer, sizeof buffer, deadline);
        // A peer that sent nothing gets no answer; one that stopped inside the head gets 408.
        if (n < 0) return { std::nullopt, data.empty() ? 0 : 408 };
        if (n == 0) return { std::nullopt, 0 };
        data.append(buffer, static_cast<std::size_t>(n));
        // Searches from the start again, as the four bytes may be split between two reads.
        head_end = data.find("\r\n\r\n");
        if (head_end == std::string::npos && data.size() > limits.max_head_bytes)
            return { std::nullopt, 431 };
    }
    // The last read can bring the blank line and still take the head past the limit: with 16384,
    // up to 24576 bytes may be held here.
    if (head_end > limits.max_head_bytes) return { std::nullopt, 431 };

    auto head = core::parse_request_head(std::string_view(data).substr(0, head_end), limits.max_headers);
    if (!head) return { std::nullopt, 400 };
    HttpRequest request { std::move(*head), {} };
    // The body is measured by Content-Length alone, so a chunked one is refused rather than
    // misread.
    if (request.header("transfer-encoding")) return { std::nullopt, 501 };
    std::size_t length = 0;
    if (auto value = request.header("content-length")) {
        auto parsed = parse_length(*value);
        if (!parsed) return { std::nullopt, 400 };
        length = *parsed;
    }
    if (length > limits.max_body_bytes) return { std::nullopt, 413 };
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
        long n = read_some(fd, buffer, std::min(sizeof buffer, length - request.body.size()), deadline);
        if (n <= 0) return { std::nullopt, n < 0 ? 408 : 0 };
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    // Cuts what came after the body: with a length of 5 and 9 bytes behind the head, 4 are
    // dropped.
    request.body.resize(length);
    return { std::move(request), 0 };
}

bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    while (!bytes.empty()) {
        int wait = remaining_ms(deadline);
        if (wait == 0) return false;
        pollfd pfd { fd, POLLOUT, 0 };
        int ready = ::poll(&pfd, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool write_response(int fd, const HttpResponse& response, bool head_only)
{
    std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                                  "Cache-Control: no-store\r\nConnection: close\r\n",
        response.status, core::http_reason_phrase(response.status), response.content_type,
        response.body.size());
    // Names and values go out as given, so they must not contain line breaks.
    for (const auto& [name, value] : response.headers)
        out += fmt::format("{}: {}\r\n", name, value);
    out += "\r\n";
    if (!head_only) out += response.body;
    return write_all(fd, out);
}

} // namespace quarnel::testserver
