// Small text rules of the WhatsApp readers and exports, by Unicode code
// point: white space as Unicode's White_Space property has it.
#pragma once

#include "core/utf8.h"

#include <cstddef>
#include <string_view>

namespace quarnel::readers::whatsapp::detail {

using core::code_point_at;
using core::CodePoint;
using core::is_white_space;

// The bytes of white space at the start of `text`.
std::size_t leading_white_space(std::string_view text);
using core::is_blank;

} // namespace quarnel::readers::whatsapp::detail
