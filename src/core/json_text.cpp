#include "core/json_text.h"

#include "core/utf8.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace quarnel::core {

namespace {

constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t high_bits = 0x8080808080808080ull;

// Whether a byte of `word` is below `n` (at most 128) or is zero: exact
// answers to "is there one", whatever the other bytes hold.
constexpr bool has_byte_below(std::uint64_t word, std::uint64_t n)
{
    return ((word - ones * n) & ~word & high_bits) != 0;
}
constexpr bool has_zero_byte(std::uint64_t word)
{
    return has_byte_below(word, 1);
}

// Whether none of the eight bytes of `word` needs more than a copy in a JSON
// string: no control character, no quote, no backslash, and, unless the text
// is known to be UTF-8, nothing over ASCII (which must be checked).
template<bool known_utf8> bool plain_word(std::uint64_t word)
{
    if (!known_utf8 && (word & high_bits) != 0) return false;
    return !has_byte_below(word, 0x20) && !has_zero_byte(word ^ (ones * '"'))
        && !has_zero_byte(word ^ (ones * '\\'));
}

// One pass escapes and, unless the text is known to be UTF-8, checks it;
// plain runs are copied whole. False, with `out` as it was, for text that is
// not UTF-8.
template<bool known_utf8> bool write_json_string(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const auto start = out.size();
    out += '"';
    std::size_t plain = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (text.size() - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + at, sizeof word);
            if (plain_word<known_utf8>(word)) {
                at += 8;
                continue;
            }
        }
        auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            std::size_t length = known_utf8 ? 1 : valid_utf8_sequence_length(text, at);
            if (length == 0) {
                out.resize(start);
                return false;
            }
            at += length;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++at;
            continue;
        }
        out.append(text.substr(plain, at - plain));
        plain = at + 1;
        ++at;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(text.substr(plain));
    out += '"';
    return true;
}

} // namespace

void append_json_string(std::string& out, std::string_view text)
{
    // Text that is not UTF-8 takes the dump's own replacement, which decides
    // how many bytes each U+FFFD stands for.
    if (!write_json_string<false>(out, text))
        out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_valid_json_string(std::string& out, std::string_view text)
{
    write_json_string<true>(out, text);
}

void append_json_value(std::string& out, std::int64_t value)
{
    // Once per number of every record of a long list: no formatting engine.
    char digits[24];
    auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

void append_json_value(std::string& out, std::uint64_t value)
{
    char digits[24];
    auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

void append_json_value(std::string& out, bool value)
{
    out += value ? "true" : "false";
}

} // namespace quarnel::core
