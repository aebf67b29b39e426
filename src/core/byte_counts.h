// Byte counts as the page shows them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace quarnel::core {

// 1024-based: "1023 B", "1.5 KB", "1024.0 KB", "1.00 GB", "1024.00 TB".
std::string format_size(std::uint64_t bytes);

// Two sizes as format_size writes them, unless that reads alike for sizes
// that differ: then both in their one unit with as many decimals as it
// takes to tell them apart (up to nine, then the exact counts in bytes). A
// file one byte over a limit must not read as the limit.
std::pair<std::string, std::string> format_sizes_apart(std::uint64_t first, std::uint64_t second);

} // namespace quarnel::core
