// ASCII-only text helpers for values devices and tools send: white space,
// letter classes and case by the ASCII rules, never by the process locale
// (<cctype> follows it, and the window's toolkit sets it from the desktop: under
// tr_TR.UTF-8 std::tolower('I') is 'I').
#pragma once

#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::core {

inline constexpr std::string_view ascii_white_space = " \t\n\v\f\r";

// A NUL inside a value that becomes a C string (a path, a key) would cut it short.
constexpr bool holds_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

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

constexpr bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool is_ascii_hex_digit(char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr bool is_ascii_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}

constexpr bool is_ascii_alpha(char c)
{
    return is_ascii_upper(c) || (c >= 'a' && c <= 'z');
}

constexpr bool is_ascii_alnum(char c)
{
    return is_ascii_alpha(c) || is_ascii_digit(c);
}

// The value of `text` when it is one or more ASCII decimal digits and nothing
// else (no sign, no space) and fits in T; none otherwise.
template<std::unsigned_integral T> constexpr std::optional<T> parse_unsigned(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    T value = 0;
    for (char c : text) {
        if (!is_ascii_digit(c)) return std::nullopt;
        auto digit = static_cast<T>(c - '0');
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

} // namespace quarnel::core
