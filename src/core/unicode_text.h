// Full Unicode case mapping in the root locale, for values the page and
// devices send (white space is trimmed by core/utf8.h).
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::core {

// Full Unicode lower- and upper-casing ("Straße" upper-cases to "STRASSE").
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

} // namespace quarnel::core
