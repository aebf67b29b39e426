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

// `text` without the Unicode white space (the White_Space property: tab to
// carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) at both ends. Bytes that are not valid
// UTF-8 count as text.
std::string_view trim_white_space(std::string_view text);

} // namespace quarnel::core
