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
// append_json_string of a text already known to be valid UTF-8 (a reader that
// refuses rows of other text has checked it): the escapes alone.
void append_valid_json_string(std::string& out, std::string_view text);
void append_json_value(std::string& out, std::int64_t value);
void append_json_value(std::string& out, std::uint64_t value);
void append_json_value(std::string& out, bool value);
inline void append_json_value(std::string& out, std::string_view text)
{
    append_json_string(out, text);
}
// Not the bool overload a pointer would otherwise take.
inline void append_json_value(std::string& out, const char* text)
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
// One object appended to `out` field by field, keys in the order given
// (plain ASCII names); closed when it goes:
//
//     JsonObjectText(out).field("id", id).field("name", name);
class JsonObjectText {
public:
    explicit JsonObjectText(std::string& out)
        : m_out(out)
    {
        m_out += '{';
    }
    JsonObjectText(const JsonObjectText&) = delete;
    JsonObjectText& operator=(const JsonObjectText&) = delete;
    ~JsonObjectText() { m_out += '}'; }

    template<typename T> JsonObjectText& field(std::string_view key, const T& value)
    {
        if (m_out.back() != '{') m_out += ',';
        m_out += '"';
        m_out += key;
        m_out += "\":";
        append_json_value(m_out, value);
        return *this;
    }

private:
    std::string& m_out;
};

} // namespace quarnel::core
