// The key that joins one phone number written in different ways (+1 (202)
// 555-0143, 202-555-0143, 12025550143): its ASCII digits, the last ten of
// them when there are more. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::readers::contacts {

// The digits "0" to "9" of `text` (every other character dropped, digits of
// other scripts too): none for six digits or fewer, the digits for seven to
// ten, the last ten for more.
std::optional<std::string> normalize_phone_key(std::string_view text);

} // namespace quarnel::readers::contacts
