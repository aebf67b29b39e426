/*
 * Turns the text of a Range header into inclusive byte positions clamped to the file's size, or
 * into none.
 */
#include "platform/media_request.h"

#include "core/ascii_text.h"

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
    // The suffix form: "bytes=-500" of 2000 bytes gives 1500 to 1999. The min keeps the
    // subtraction from wrapping when more is asked than the file holds.
    if (!first) {
        if (dash != 0 || !last || *last == 0) return std::nullopt;
        return ByteRange { size - std::min(*last, size), size - 1 };
    }
    // A missing end means "to the last byte", but text after the dash that is no number is
    // refused.
    if (*first >= size || (!last && dash + 1 != header.size())) return std::nullopt;
    ByteRange range { *first, last ? std::min(*last, size - 1) : size - 1 };
    if (range.last < range.first) return std::nullopt;
    return range;
}

} // namespace quarnel::platform
