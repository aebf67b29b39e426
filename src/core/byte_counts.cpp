#include "core/byte_counts.h"

#include <fmt/format.h>

namespace quarnel::core {

std::string format_size(std::uint64_t bytes)
{
    constexpr double kib = 1024.0;
    double value = static_cast<double>(bytes);
    if (bytes < (1ull << 10)) return fmt::format("{} B", bytes);
    if (bytes < (1ull << 20)) return fmt::format("{:.1f} KB", value / kib);
    if (bytes < (1ull << 30)) return fmt::format("{:.1f} MB", value / (kib * kib));
    if (bytes < (1ull << 40)) return fmt::format("{:.2f} GB", value / (kib * kib * kib));
    return fmt::format("{:.2f} TB", value / (kib * kib * kib * kib));
}

} // namespace quarnel::core
