/*
 * Walks the head with views over the caller's bytes and copies into HttpRequestHead only the parts
 * it keeps. The request line is taken apart first, then the fields one line at a time, and the
 * first broken rule returns none, so a caller gets no half-read request. Names are lowered as they
 * are stored, which lets header() compare them directly.
 */
#include "core/http_request.h"

#include "core/ascii_text.h"
#include "core/http_text.h"

namespace quarnel::core {

// `lower_name` must already be in lower case: "host" can match, "Host" cannot.
std::optional<std::string> HttpRequestHead::header(std::string_view lower_name) const
{
    for (const auto& [name, value] : headers)
        if (name == lower_name) return value;
    return std::nullopt;
}

std::optional<HttpRequestHead> parse_request_head(std::string_view head, std::size_t max_headers)
{
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto first = line.find(' ');
    if (first == std::string_view::npos || first == 0) return std::nullopt;
    auto second = line.find(' ', first + 1);
    // Two blanks in a row give an empty target, refused below: in "GET  /a HTTP/1.1" `first` is 3
    // and `second` is 4.
    if (second == std::string_view::npos) return std::nullopt;
    HttpRequestHead request;
    request.method = std::string(line.substr(0, first));
    request.target = std::string(line.substr(first + 1, second - first - 1));
    if (!line.substr(second + 1).starts_with("HTTP/1.")) return std::nullopt;
    if (request.target.empty() || request.target.front() != '/') return std::nullopt;
    auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);

    std::string_view rest
        = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        if (field.empty()) break;
        // A blank before the colon (or a folded line) would let two readers
        // disagree on the field's name.
        auto colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        auto name = field.substr(0, colon);
        if (name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
        if (request.headers.size() >= max_headers) return std::nullopt;
        // Only the first colon splits the field, so "host: a:80" keeps "a:80" as its value.
        request.headers.emplace_back(
            ascii_lower(name), std::string(trim_http_space(field.substr(colon + 1))));
    }
    return request;
}

} // namespace quarnel::core
