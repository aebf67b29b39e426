#include "platform/media_request.h"

#include "core/ascii_text.h"
#include "core/http_text.h"

#include <algorithm>

namespace quarnel::platform {

namespace {

// At most 19 digits, so that no value near the top of the range is taken for one.
std::optional<std::uint64_t> parse_decimal(std::string_view digits)
{
    if (digits.size() > 19) return std::nullopt;
    return core::parse_unsigned<std::uint64_t>(digits);
}

} // namespace

std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size)
{
    if (!header.starts_with("bytes=") || size == 0) return std::nullopt;
    header.remove_prefix(6);
    auto dash = header.find('-');
    if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) return std::nullopt;
    auto first = parse_decimal(header.substr(0, dash));
    auto last = parse_decimal(header.substr(dash + 1));
    if (!first) {
        if (dash != 0 || !last || *last == 0) return std::nullopt;
        return ByteRange { size - std::min(*last, size), size - 1 };
    }
    if (*first >= size || (!last && dash + 1 != header.size())) return std::nullopt;
    ByteRange range { *first, last ? std::min(*last, size - 1) : size - 1 };
    if (range.last < range.first) return std::nullopt;
    return range;
}

std::optional<MediaRequest> parse_media_request(std::string_view head)
{
    auto line_end = head.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    std::string_view line = head.substr(0, line_end);
    auto first_blank = line.find(' ');
    auto last_blank = line.rfind(' ');
    if (first_blank == std::string_view::npos || last_blank == first_blank) return std::nullopt;
    MediaRequest request;
    request.method = line.substr(0, first_blank);
    request.target = line.substr(first_blank + 1, last_blank - first_blank - 1);
    if (!line.substr(last_blank + 1).starts_with("HTTP/1.")) return std::nullopt;
    head.remove_prefix(line_end + 2);
    while (!head.empty()) {
        auto end = head.find("\r\n");
        std::string_view field = head.substr(0, end);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
        if (field.empty()) break;
        auto colon = field.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        auto name = core::ascii_lower(field.substr(0, colon));
        auto value = core::trim_http_space(field.substr(colon + 1));
        if (name == "host")
            request.host = value;
        else if (name == "range")
            request.range = std::string(value);
    }
    return request;
}

} // namespace quarnel::platform
