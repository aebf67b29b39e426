// Lossy UTF-8: paths and byte strings shown to the page as text, with every
// invalid sequence replaced by U+FFFD; and text read by code point.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarnel::core {

// True for a byte that continues a UTF-8 sequence (10xxxxxx): a cut before
// it would split a character.
constexpr bool is_utf8_continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

std::string utf8_lossy(std::string_view bytes);
std::string path_to_utf8_lossy(const std::filesystem::path& path);
bool is_valid_utf8(std::string_view bytes);
// The length of the well-formed UTF-8 sequence that starts at `text[at]`
// (1 to 4, the Unicode standard's table: no overlong form, no surrogate),
// or 0 when none starts there.
std::size_t valid_utf8_sequence_length(std::string_view text, std::size_t at);

// The code point that starts at `text[at]` and its length in bytes; a byte
// that starts no valid sequence counts as U+FFFD of length 1.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 1;
};
CodePoint code_point_at(std::string_view text, std::size_t at);
// `text` cut after `limit` code points (counted as code_point_at does, so
// never inside a sequence) with "…" appended; unchanged when it is not
// longer. What a list shows of a long text.
std::string cut_to_code_points(std::string text, std::size_t limit);
// The longest start of `text` of at most `max_bytes` bytes that ends
// between two code points (counted as code_point_at does).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);
// How much of a conversation's last message the lists carry.
inline constexpr std::size_t list_preview_code_points = 300;
// Unicode's White_Space property.
bool is_white_space(char32_t code_point);
// `text` without the Unicode white space (the White_Space property: tab to
// carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) at both ends. Bytes that are not valid
// UTF-8 count as text.
std::string_view trim_white_space(std::string_view text);
// True when `text` is empty or only white space.
inline bool is_blank(std::string_view text)
{
    return trim_white_space(text).empty();
}

} // namespace quarnel::core
