// Text written into XML and HTML markup: the one escaper of the markup's
// special characters.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::core {

// The five characters markup reserves, each written as its entity reference:
// & &amp;  < &lt;  > &gt;  " &quot;  ' &apos;
inline constexpr std::string_view xml_special_characters = "&<>\"'";

// Appends `text` to `out` with each character of `escaped` (some of
// xml_special_characters: an element's text needs "&<>", an attribute's
// value in double quotes "&<>\"") written as its entity reference; every
// other byte as it is.
void append_xml_escaped(
    std::string& out, std::string_view text, std::string_view escaped = xml_special_characters);

} // namespace quarnel::core
