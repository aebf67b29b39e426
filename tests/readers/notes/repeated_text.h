// `unit` written `times` times, for bodies longer than a test should spell out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline std::string repeated(std::string_view unit, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}
