// Standard Base64 (with padding), as data URLs carry images and media to the
// page. Pure; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::core {

std::string encode_base64(std::string_view bytes);
std::string encode_base64(std::span<const std::byte> bytes);

} // namespace quarnel::core
