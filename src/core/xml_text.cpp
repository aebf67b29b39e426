/*
 * Copies text in runs, breaking a run just where a character has to become an entity reference.
 */
#include "core/xml_text.h"

namespace quarnel::core {

namespace {

std::string_view entity_of(char c)
{
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&apos;";
    }
    return {};
}

} // namespace

void append_xml_escaped(std::string& out, std::string_view text, std::string_view escaped)
{
    // Start of the run not yet copied. For "a<b" the loop appends "a" and "&lt;" and sets this to
    // 2; the tail after the loop is "b".
    std::size_t plain = 0;
    for (auto at = text.find_first_of(escaped); at != std::string_view::npos;
         at = text.find_first_of(escaped, at + 1)) {
        auto entity = entity_of(text[at]);
        if (entity.empty()) continue; // not a markup character: as it is
        out.append(text.substr(plain, at - plain));
        out += entity;
        plain = at + 1;
    }
    out.append(text.substr(plain));
}

} // namespace quarnel::core
