// The head of an HTTP/1.x request (request line and header fields), as the
// media server and the browser-test server read it from a local peer. One
// reading for both, and the strict one: anything but "METHOD /target
// HTTP/1.x" followed by "name: value" fields is refused, so that no two
// readings of the same bytes can differ. Pure text; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::core {

struct HttpRequestHead {
    std::string method;
    std::string target; // as sent: path and query
    std::string path; // without the query
    std::string query; // without the "?"
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case, values trimmed

    // The first field of that name, or none.
    std::optional<std::string> header(std::string_view lower_name) const;
};

// Reads `head` (up to the blank line that ends it; what follows is not read).
// None when the request line is not three parts split by single blanks, the
// target does not start with "/", the version is not HTTP/1.x, a field has no
// name or white space before its colon, or there are more than `max_headers`
// fields.
std::optional<HttpRequestHead> parse_request_head(std::string_view head, std::size_t max_headers);

} // namespace quarnel::core
