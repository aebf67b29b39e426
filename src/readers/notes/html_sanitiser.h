// The HTML of a note body as the page may show it, and its short plain text.
//
// A body comes from the backup and is shown inside the application's own
// page, so it is rebuilt from an allow-list rather than filtered: the
// fragment is parsed as HTML5 does (libgumbo, in the context of a body), and
// only text-level and block tags, tables, lists, links and images are written
// back, each with a few harmless attributes. Links and images keep their
// address only when its scheme is http, https or mailto; links get
// rel="noopener noreferrer". Script and style elements go with their content;
// any other element not allowed is dropped but its content kept; comments go;
// text and attribute values are escaped again. Nothing of the text of allowed
// markup is removed.
//
// HTML5 tree building slows down with the square of the nesting depth, so a
// body that is too large or, by a cheap scan of its tags, nested too deeply
// is not parsed: its text outside the tags is written escaped instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::readers::notes {

// Bodies beyond these bounds are written as escaped text.
inline constexpr std::size_t max_parsed_body_bytes = 2 * 1024 * 1024;
inline constexpr std::size_t max_parsed_nesting = 512;

// The cleaned fragment, in UTF-8 (bytes that are not UTF-8 become U+FFFD).
std::string sanitise_note_html(std::string_view fragment);

// The snippet of a legacy note, as plain text: every tag goes whole (script
// and style elements with their content), a line feed stands where a line
// starts ("<br>", "<div>", "<p>", "<li>", a table row or a heading, in any
// case and with any attributes), the character references of plain text
// ("&amp;", "&#351;"...) become their characters; then the first 120
// characters, trimmed of white space.
std::string html_to_plain_text(std::string_view html);

} // namespace quarnel::readers::notes
