/*
 * Checks, repairs, decodes and cuts UTF-8 held in plain byte strings. valid_sequence_length is the
 * strict judge behind validation, lossy copying and trimming. The cutting functions walk with
 * code_point_at instead, which gives U+FFFD and a length of 1 for what it cannot decode. Every
 * step of these walks takes at least one byte, and that is what ends their loops.
 */
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace quarnel::core {

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when it is not one.
// Follows the Unicode standard's table of well-formed byte sequences, so
// overlong forms and surrogates are invalid.
std::size_t valid_sequence_length(std::string_view s, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t b0 = byte(i);
    std::size_t left = s.size() - i;
    if (b0 < 0x80) return 1;
    auto in = [](std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; };
    // The count of bytes left is tested before the next byte is read, so a sequence cut off by the
    // end gives 0. Leads C0 and C1 could only start overlong forms and fall through to 0.
    if (in(b0, 0xC2, 0xDF)) return left >= 2 && in(byte(i + 1), 0x80, 0xBF) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3) return 0;
        // Only the second byte has narrower bounds: after E0 a lower one would be overlong, and
        // after ED a higher one would encode a surrogate (ED A0 80 is U+D800).
        std::uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
        return in(byte(i + 1), lo, hi) && in(byte(i + 2), 0x80, 0xBF) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4) return 0;
        // The same for four bytes: below F0 90 the form is overlong, above F4 8F the value passes
        // U+10FFFF.
        std::uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return in(byte(i + 1), lo, hi) && in(byte(i + 2), 0x80, 0xBF) && in(byte(i + 3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// How many bytes one replacement character stands for: the maximal prefix of a
// valid sequence, at least one byte (the "substitution of maximal subparts").
std::size_t invalid_run_length(std::string_view s, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t b0 = byte(i);
    std::size_t need = b0 >= 0xF0 && b0 <= 0xF4 ? 4
        : b0 >= 0xE0 && b0 <= 0xEF              ? 3
        : b0 >= 0xC2 && b0 <= 0xDF              ? 2
                                                : 1;
    // The lead counts even if nothing after it fits. In E2 82 41 the 82 fits and the 41 does not,
    // so the run is 2 bytes and the "A" survives; in E0 80 the 80 is below A0, so the run is 1.
    std::size_t n = 1;
    while (n < need && i + n < s.size()) {
        std::uint8_t b = byte(i + n);
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (n == 1) {
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        }
        if (b < lo || b > hi) break;
        ++n;
    }
    return n;
}

// The code point of one valid sequence.
char32_t decode_sequence(std::string_view sequence)
{
    auto lead = static_cast<std::uint8_t>(sequence[0]);
    if (sequence.size() == 1) return lead;
    // The shift leaves the lead's payload bits: 0x1f, 0x0f or 0x07 for 2, 3 or 4 bytes. E2 82 AC
    // gives 2, then 130, then 8364, which is U+20AC.
    char32_t value = lead & (0x7f >> sequence.size());
    for (std::size_t i = 1; i < sequence.size(); ++i)
        value = value << 6 | (static_cast<std::uint8_t>(sequence[i]) & 0x3f);
    return value;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    // Plain ASCII, most of a message's text, eight bytes at a time: every
    // text of a long list passes here.
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes.size() - i >= 8) {
            std::uint64_t word = 0;
            // memcpy reads the word at any alignment, and byte order does not matter since the
            // mask is the same for each byte. A word with a high bit advances by just one sequence
            // before the next try.
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & high_bits) == 0) {
                i += 8;
                continue;
            }
        }
        std::size_t n = valid_sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t valid_utf8_sequence_length(std::string_view text, std::size_t at)
{
    // Unlike the inner function, this accepts a position at or past the end and gives 0 for it.
    return at < text.size() ? valid_sequence_length(text, at) : 0;
}

std::string utf8_lossy(std::string_view bytes)
{
    // A valid text, nearly every one, is copied whole.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (std::size_t n = valid_sequence_length(bytes, i)) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid_run_length(bytes, i);
        }
    }
    return out;
}

CodePoint code_point_at(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return { lead, 1 };
    // A continuation byte or C0 and C1 cannot lead, so they get length 0 and are taken as one
    // undecodable byte. `at` must lie inside the text, as the lead is read unchecked.
    std::size_t length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return { U'\uFFFD', 1 };
    char32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if (!is_utf8_continuation(text[at + k])) return { U'\uFFFD', 1 };
        value = (value << 6) | (byte(at + k) & 0x3F);
    }
    return { value, length };
}

std::string cut_to_code_points(std::string text, std::size_t limit)
{
    std::size_t at = 0;
    for (std::size_t counted = 0; at < text.size(); ++counted) {
        // Tested only while text remains, so one of exactly `limit` code points stays whole: with
        // 3, "abc" is unchanged and "abcd" becomes "abc…". The ellipsis comes on top of the limit.
        if (counted == limit) {
            text.resize(at);
            text += "…";
            return text;
        }
        at += code_point_at(text, at).length;
    }
    return text;
}

bool is_white_space(char32_t c)
{
    // The code points with Unicode's White_Space property; the zero-width space U+200B is not
    // among them.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::string path_to_utf8_lossy(const std::filesystem::path& path)
{
    return utf8_lossy(path.native());
}

std::string_view trim_white_space(std::string_view text)
{
    while (!text.empty()) {
        std::size_t n = valid_sequence_length(text, 0);
        if (n == 0 || !is_white_space(decode_sequence(text.substr(0, n)))) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        std::size_t n = 0;
        // Looks backwards for a sequence that ends exactly at the end of the text. The length must
        // equal k: in "a" followed by a stray 80, k = 2 finds "a" with length 1, so nothing
        // matches and trimming stops there.
        for (std::size_t k = 1; k <= 4 && k <= text.size() && n == 0; ++k)
            if (valid_sequence_length(text, text.size() - k) == k) n = k;
        if (n == 0 || !is_white_space(decode_sequence(text.substr(text.size() - n)))) break;
        text.remove_suffix(n);
    }
    return text;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t next = end + code_point_at(text, end).length;
        // A code point that would cross the limit is left out whole: "aé" cut to 2 bytes gives
        // "a". The result is a view into the caller's text and must not outlive it.
        if (next > max_bytes) break;
        end = next;
    }
    return text.substr(0, end);
}

} // namespace quarnel::core
