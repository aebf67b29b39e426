/*
 * Decodes text one code point at a time and trims white space from both ends in a single forward
 * pass. Undecodable bytes become U+FFFD, which is not white space, so they stop a trim.
 */
#include "core/white_space.h"

#include <cstddef>

namespace quarnel::core {

namespace {

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 1;
};

// The code point that starts at `text[at]`; a byte that starts no sequence
// (or a truncated one) is U+FFFD of one byte.
CodePoint code_point_at(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return { lead, 1 };
    // 0x80 to 0xC1 and 0xF8 upwards start nothing. E2 82 AC has length 3, keeps the lead's low
    // four bits and yields U+20AC.
    std::size_t length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return { U'\uFFFD', 1 };
    char32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return { U'\uFFFD', 1 };
        value = (value << 6) | (byte(at + k) & 0x3F);
    }
    return { value, length };
}

} // namespace

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text)
{
    // These starting values mean "nothing found": a blank text leaves begin past end, and an empty
    // one leaves both at 0. " a b " ends with begin 1 and end 4.
    std::size_t begin = text.size(), end = 0;
    for (std::size_t at = 0; at < text.size();) {
        auto point = code_point_at(text, at);
        if (!is_white_space(point.value)) {
            if (begin == text.size()) begin = at;
            end = at + point.length;
        }
        at += point.length;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

} // namespace quarnel::core
