// Unicode text rules for values the page and devices send: white space by
// the Unicode White_Space property, full case mapping in the root locale.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::core {

// `text` without Unicode white space at either end. Invalid UTF-8 is kept
// as it is (it is not white space).
std::string_view trim_unicode_white_space(std::string_view text);

// Full Unicode lower- and upper-casing ("Straße" upper-cases to "STRASSE").
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

} // namespace quarnel::core
