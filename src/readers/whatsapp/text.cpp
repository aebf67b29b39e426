/*
 * Advances by whole code points but counts bytes: a space and U+00A0 before "x" give 3.
 */
#include "readers/whatsapp/text.h"

namespace quarnel::readers::whatsapp::detail {

std::size_t leading_white_space(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        auto code_point = code_point_at(text, at);
        if (!is_white_space(code_point.value)) break;
        at += code_point.length;
    }
    return at;
}

} // namespace quarnel::readers::whatsapp::detail
