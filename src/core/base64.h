// Base64 in the standard alphabet with "=" padding (RFC 4648, section 4), the
// form the page sends and receives binary data in. Pure; any thread.
#pragma once

#include "core/result.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::core {

std::string base64_encode(std::span<const std::byte> bytes);

// Decodes canonical base64 only: no white space or line breaks, a length that
// is a multiple of four, padding only at the end and unused bits zero, so
// that each text stands for exactly one byte string. Failure texts name the
// first fault: "invalid length {}", "invalid character {:?} at offset {}",
// "invalid padding", "trailing bits are not zero".
Result<std::vector<std::byte>> base64_decode(std::string_view text);

} // namespace quarnel::core
