// Byte counts as the page shows them.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel::core {

// 1024-based: "1023 B", "1.5 KB", "1024.0 KB", "1.00 GB", "1024.00 TB".
std::string format_size(std::uint64_t bytes);

} // namespace quarnel::core
