// Base64 in the standard alphabet with padding, for data URLs and the
// pictures the page hands over. Pure; any thread.
#pragma once

#include "core/result.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::core {

std::string base64_encode(std::span<const std::byte> bytes);
std::string base64_encode(std::string_view bytes);

// Decodes canonical base64: length a multiple of 4, "=" only as one or two
// last characters, and zero bits under the padding. Failures name the first
// fault: "invalid symbol {c} at offset {n}", "invalid length", "invalid
// padding", "invalid last symbol {c} at offset {n}".
Result<std::vector<std::byte>> base64_decode(std::string_view text);

// "data:" + `mime_type` + ";base64," + the base64 of `bytes`.
std::string data_url(std::string_view mime_type, std::span<const std::byte> bytes);

} // namespace quarnel::core
