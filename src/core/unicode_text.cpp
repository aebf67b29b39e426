#include "core/unicode_text.h"

#include <cstdint>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quarnel::core {

namespace {

// The code points of the White_Space property.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f
        || c == 0x3000;
}

// The code point starting at `at` and its length, or a length of 0 when the
// bytes there are not one well-formed sequence.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return { lead, 1 };
    std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return { 0, 0 };
    char32_t c = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return { 0, 0 };
        c = (c << 6) | (byte(at + i) & 0x3f);
    }
    return { c, length };
}

icu::UnicodeString to_icu(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

} // namespace

std::string_view trim_unicode_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [c, length] = decode_at(text, begin);
        if (length == 0 || !is_white_space(c)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80 && end - start < 4)
            --start;
        auto [c, length] = decode_at(text, start);
        if (length != end - start || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string unicode_lower(std::string_view text)
{
    std::string out;
    to_icu(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string unicode_upper(std::string_view text)
{
    std::string out;
    to_icu(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

} // namespace quarnel::core
