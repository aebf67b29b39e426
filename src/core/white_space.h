// White space as Unicode's White_Space property has it, for the readers'
// "blank" tests and trims of texts a backup hands over. A byte that starts no
// valid UTF-8 sequence counts as a character that is not white space.
#pragma once

#include <string_view>

namespace quarnel::core {

bool is_white_space(char32_t code_point);

// `text` without the white space at its start and end.
std::string_view trim_white_space(std::string_view text);

// True when `text` is empty or only white space.
inline bool is_blank(std::string_view text)
{
    return trim_white_space(text).empty();
}

} // namespace quarnel::core
