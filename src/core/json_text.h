// Compact JSON text written straight, for records written from a
// statement's row rather than built as Json values first.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::core {

// Writers of compact JSON text that equal the dump of the same Json value
// (the answer's own encoding: nlohmann's escapes, invalid UTF-8 replaced by
// U+FFFD), for records written straight from a statement's row.
void append_json_string(std::string& out, std::string_view text);
void append_json_value(std::string& out, std::int64_t value);
void append_json_value(std::string& out, bool value);
inline void append_json_value(std::string& out, std::string_view text)
{
    append_json_string(out, text);
}
template<typename T> void append_json_value(std::string& out, const std::optional<T>& value)
{
    if (value)
        append_json_value(out, *value);
    else
        out += "null";
}
} // namespace quarnel::core
