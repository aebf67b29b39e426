// ASCII-only text helpers for values devices and tools send: white space and
// letter case by the ASCII rules, never by the locale.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::core {

inline constexpr std::string_view ascii_white_space = " \t\n\v\f\r";

constexpr std::string_view ascii_trim(std::string_view text)
{
    auto begin = text.find_first_not_of(ascii_white_space);
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(ascii_white_space);
    return text.substr(begin, end - begin + 1);
}

constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = ascii_lower(c);
    return lower;
}

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

} // namespace quarnel::core
