// Small text rules of the WhatsApp readers and exports, by Unicode code
// point: white space as Unicode's White_Space property has it.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarnel::readers::whatsapp::detail {

// The code point that starts at `text[at]` and its length in bytes; a byte
// that starts no valid sequence counts as U+FFFD of length 1.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 1;
};
CodePoint code_point_at(std::string_view text, std::size_t at);

bool is_white_space(char32_t code_point);
// The bytes of white space at the start of `text`.
std::size_t leading_white_space(std::string_view text);
// True when `text` is empty or only white space.
bool is_blank(std::string_view text);

} // namespace quarnel::readers::whatsapp::detail
