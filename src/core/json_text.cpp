#include "core/json_text.h"

#include "core/utf8.h"

#include <charconv>
#include <iterator>

namespace quarnel::core {

void append_json_string(std::string& out, std::string_view text)
{
    // Text that is not UTF-8 takes the dump's own replacement, which decides
    // how many bytes each U+FFFD stands for.
    if (!is_valid_utf8(text)) {
        out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(plain, at - plain));
        plain = at + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(text.substr(plain));
    out += '"';
}

void append_json_value(std::string& out, std::int64_t value)
{
    // Once per number of every record of a long list: no formatting engine.
    char digits[24];
    auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

void append_json_value(std::string& out, std::uint64_t value)
{
    char digits[24];
    auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

void append_json_value(std::string& out, bool value)
{
    out += value ? "true" : "false";
}

} // namespace quarnel::core
