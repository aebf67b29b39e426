// Lossy UTF-8: paths and byte strings shown to the page as text, with every
// invalid sequence replaced by U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarnel::core {

std::string utf8_lossy(std::string_view bytes);
std::string path_to_utf8_lossy(const std::filesystem::path& path);
bool is_valid_utf8(std::string_view bytes);

} // namespace quarnel::core
