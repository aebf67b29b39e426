/*
 * Turns a byte count into short text in the largest 1024-based unit that fits, and writes pairs of
 * counts so that unequal ones read differently. The unit and the wording come from two shared
 * helpers; the pair version tries the ordinary texts first, then adds decimals in the unit of its
 * first count.
 */
#include "core/byte_counts.h"

#include <fmt/format.h>

namespace quarnel::core {

namespace {

struct SizeUnit {
    const char* name;
    double divisor;
    int decimals;
};

SizeUnit unit_of(std::uint64_t bytes)
{
    constexpr double kib = 1024.0;
    if (bytes < (1ull << 10)) return { "B", 1.0, 0 };
    if (bytes < (1ull << 20)) return { "KB", kib, 1 };
    if (bytes < (1ull << 30)) return { "MB", kib * kib, 1 };
    if (bytes < (1ull << 40)) return { "GB", kib * kib * kib, 2 };
    return { "TB", kib * kib * kib * kib, 2 };
}

std::string in_unit(std::uint64_t bytes, const SizeUnit& unit, int decimals)
{
    if (unit.divisor == 1.0) return fmt::format("{} B", bytes);
    return fmt::format("{:.{}f} {}", static_cast<double>(bytes) / unit.divisor, decimals, unit.name);
}

} // namespace

std::string format_size(std::uint64_t bytes)
{
    auto unit = unit_of(bytes);
    return in_unit(bytes, unit, unit.decimals);
}

std::pair<std::string, std::string> format_sizes_apart(std::uint64_t first, std::uint64_t second)
{
    auto unit = unit_of(first);
    std::pair<std::string, std::string> texts { format_size(first), format_size(second) };
    if (first == second || texts.first != texts.second) return texts;
    // Equal texts carry the same unit name, so the first count's unit fits both. 1048576 and
    // 1048577 both read "1.0 MB"; the loop starts at two decimals and stops at six, with "1.000000
    // MB" and "1.000001 MB".
    for (int decimals = unit.decimals + 1; decimals <= 9; ++decimals) {
        texts = { in_unit(first, unit, decimals), in_unit(second, unit, decimals) };
        if (texts.first != texts.second) return texts;
    }
    // One byte is about 9e-13 of a TB, too little for nine decimals to show, so such neighbours
    // end up here.
    return { fmt::format("{} B", first), fmt::format("{} B", second) };
}

} // namespace quarnel::core
