// Percent escapes of URLs ("%41" → "A"), for the local servers' paths and
// queries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::core {

// `text` with every "%XY" escape decoded; none when an escape is malformed.
// Other bytes, "+" included, stay as they are.
std::optional<std::string> percent_decode(std::string_view text);

} // namespace quarnel::core
