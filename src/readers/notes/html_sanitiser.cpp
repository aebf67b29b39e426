#include "readers/notes/html_sanitiser.h"

#include "core/ascii_text.h"
#include "core/utf8.h"
#include "core/xml_text.h"

#include <algorithm>
#include <cstdint>
#include <gumbo.h>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quarnel::readers::notes {

namespace {

constexpr bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool contains(std::span<const std::string_view> names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements whose content HTML reads as plain text up to their end tag.
constexpr std::string_view raw_text_elements[]
    = { "script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript" };
// Elements written without content or end tag.
constexpr std::string_view void_elements[] = { "area", "base", "br", "col", "embed", "hr", "img", "input",
    "link", "meta", "param", "source", "track", "wbr", "keygen", "frame" };
// Elements that a start tag of the same name closes when it is the current one.
constexpr std::string_view self_closing_siblings[] = { "p", "li", "dt", "dd", "option", "tr", "td", "th" };

// One pass over the tags of a fragment, without building a tree: how deeply
// its elements could nest (an estimate on the high side: an end tag closes
// only an element open by that name, and only the implied ends above close
// anything on their own), and its text outside the tags, without the content
// of scripts and styles.
struct TagScan {
    std::size_t max_depth = 0;
    std::string text;
};

// Elements that start a new line of a note's text.
constexpr std::string_view line_elements[]
    = { "br", "div", "p", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6" };

std::string tag_name_at(std::string_view html, std::size_t& at)
{
    std::string name;
    while (at < html.size() && html[at] != '>' && html[at] != '/'
        && core::ascii_white_space.find(html[at]) == std::string_view::npos)
        name.push_back(core::ascii_lower(html[at++]));
    return name;
}

// The position after the '>' that ends the tag at `at`, quoted attribute
// values skipped; the end of the text when there is none.
std::size_t tag_end(std::string_view html, std::size_t at)
{
    char quote = 0;
    for (; at < html.size(); ++at) {
        char c = html[at];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return at + 1;
        }
    }
    return html.size();
}

// The position of "</name" (any case) from `at`, or the end of the text.
std::size_t raw_text_end(std::string_view html, std::size_t at, std::string_view name)
{
    for (; at + 2 + name.size() <= html.size(); ++at)
        if (html[at] == '<' && html[at + 1] == '/'
            && core::equals_ignoring_ascii_case(html.substr(at + 2, name.size()), name))
            return at;
    return html.size();
}

// With `line_breaks`, a line feed stands where a line element starts.
TagScan scan_tags(std::string_view html, bool line_breaks = false)
{
    TagScan scan;
    std::vector<std::string> open;
    std::size_t at = 0;
    while (at < html.size()) {
        std::size_t lt = html.find('<', at);
        if (lt == std::string_view::npos || lt + 1 >= html.size()) {
            scan.text.append(html.substr(at));
            break;
        }
        scan.text.append(html.substr(at, lt - at));
        char next = html[lt + 1];
        if (html.substr(lt, 4) == "<!--") {
            std::size_t close = html.find("-->", lt + 4);
            at = close == std::string_view::npos ? html.size() : close + 3;
        } else if (next == '!' || next == '?') {
            at = tag_end(html, lt + 2);
        } else if (next == '/' && lt + 2 < html.size() && is_ascii_letter(html[lt + 2])) {
            std::size_t name_at = lt + 2;
            auto name = tag_name_at(html, name_at);
            auto found = std::find(open.rbegin(), open.rend(), name);
            if (found != open.rend()) open.erase(std::prev(found.base()), open.end());
            at = tag_end(html, name_at);
        } else if (is_ascii_letter(next)) {
            std::size_t name_at = lt + 1;
            auto name = tag_name_at(html, name_at);
            at = tag_end(html, name_at);
            if (line_breaks && contains(line_elements, name)) scan.text.push_back('\n');
            if (name == "plaintext") {
                scan.text.append(html.substr(at));
                break;
            }
            if (contains(raw_text_elements, name)) {
                std::size_t end = raw_text_end(html, at, name);
                if (name != "script" && name != "style") scan.text.append(html.substr(at, end - at));
                at = end;
                continue;
            }
            if (contains(void_elements, name)) continue;
            if (contains(self_closing_siblings, name) && !open.empty() && open.back() == name)
                open.pop_back();
            open.push_back(std::move(name));
            scan.max_depth = std::max(scan.max_depth, open.size());
        } else {
            scan.text.push_back('<');
            at = lt + 1;
        }
    }
    return scan;
}

void append_escaped(std::string& out, std::string_view text, bool in_attribute)
{
    core::append_xml_escaped(out, text, in_attribute ? "&<>\"" : "&<>");
}

// The text of a fragment that is not parsed: entity references stay as they
// are (the page decodes them), markup characters are escaped.
std::string escaped_text(std::string_view text)
{
    std::string out;
    core::append_xml_escaped(out, text, "<>\"");
    return core::utf8_lossy(out);
}

constexpr std::string_view allowed_elements[] = { "a", "abbr", "acronym", "b", "bdi", "bdo", "big",
    "blockquote", "br", "caption", "center", "cite", "code", "col", "colgroup", "dd", "del", "details", "dfn",
    "div", "dl", "dt", "em", "figcaption", "figure", "h1", "h2", "h3", "h4", "h5", "h6", "hgroup", "hr", "i",
    "img", "ins", "kbd", "li", "mark", "ol", "p", "pre", "q", "s", "samp", "small", "span", "strike",
    "strong", "sub", "summary", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "u", "rp", "rt",
    "ruby", "time", "tt", "ul", "var", "wbr" };
constexpr std::string_view written_void_elements[] = { "br", "col", "hr", "img", "wbr" };
// Elements that go with their content.
constexpr std::string_view dropped_elements[] = { "script", "style" };

enum class AttributeKind { Plain, Address };

std::optional<AttributeKind> allowed_attribute(std::string_view element, std::string_view attribute)
{
    using enum AttributeKind;
    if (attribute == "title" || attribute == "lang" || attribute == "dir") return Plain;
    if (element == "a") {
        if (attribute == "href") return Address;
        if (attribute == "hreflang") return Plain;
    } else if (element == "img") {
        if (attribute == "src") return Address;
        if (attribute == "alt" || attribute == "width" || attribute == "height") return Plain;
    } else if (element == "td" || element == "th") {
        if (attribute == "colspan" || attribute == "rowspan") return Plain;
    } else if (element == "col" || element == "colgroup") {
        if (attribute == "span") return Plain;
    } else if (element == "ol") {
        if (attribute == "start") return Plain;
    }
    return std::nullopt;
}

// The address as a browser reads it (tabs and line breaks removed, control
// characters and spaces trimmed) when its scheme is http, https or mailto;
// none for any other scheme and for a relative address.
std::optional<std::string> allowed_address(std::string_view value)
{
    std::string address;
    for (char c : value)
        if (c != '\t' && c != '\n' && c != '\r') address.push_back(c);
    auto is_control_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!address.empty() && is_control_or_space(address.back()))
        address.pop_back();
    auto first = std::find_if_not(address.begin(), address.end(), is_control_or_space);
    address.erase(address.begin(), first);
    auto colon = address.find(':');
    if (colon == std::string::npos || colon == 0 || !is_ascii_letter(address[0])) return std::nullopt;
    auto scheme = core::ascii_lower(std::string_view(address).substr(0, colon));
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return std::nullopt;
    return address;
}

void append_start_tag(std::string& out, std::string_view name, const GumboElement& element)
{
    out += '<';
    out += name;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        auto kind = allowed_attribute(name, attribute->name);
        if (!kind) continue;
        std::string value = attribute->value;
        if (*kind == AttributeKind::Address) {
            auto address = allowed_address(value);
            if (!address) continue;
            value = std::move(*address);
        }
        out += ' ';
        out += attribute->name;
        out += "=\"";
        append_escaped(out, value, true);
        out += '"';
    }
    if (name == "a") out += " rel=\"noopener noreferrer\"";
    out += '>';
}

struct OutputDeleter {
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

// Writes the allowed markup and all text below `root`, depth first, with a
// stack of its own so that a deep tree needs no deep call stack.
std::string write_allowed(const GumboNode& root)
{
    struct Frame {
        const GumboVector* children;
        unsigned next;
        std::string_view end_tag;
    };
    std::string out;
    std::vector<Frame> stack { { &root.v.element.children, 0, {} } };
    while (!stack.empty()) {
        auto& frame = stack.back();
        if (frame.next == frame.children->length) {
            if (!frame.end_tag.empty()) {
                out += "</";
                out += frame.end_tag;
                out += '>';
            }
            stack.pop_back();
            continue;
        }
        const auto& node = *static_cast<const GumboNode*>(frame.children->data[frame.next++]);
        switch (node.type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            append_escaped(out, node.v.text.text, false);
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const auto& element = node.v.element;
            std::string_view name = gumbo_normalized_tagname(element.tag);
            bool html = element.tag_namespace == GUMBO_NAMESPACE_HTML;
            if (contains(dropped_elements, name)) break;
            if (html && contains(allowed_elements, name)) {
                append_start_tag(out, name, element);
                if (contains(written_void_elements, name)) break;
                stack.push_back({ &element.children, 0, name });
            } else {
                stack.push_back({ &element.children, 0, {} });
            }
            break;
        }
        case GUMBO_NODE_DOCUMENT:
            stack.push_back({ &node.v.document.children, 0, {} });
            break;
        default: // comments
            break;
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The character of "&name;" or "&#n;" / "&#xh;" at the start of `text` and
// the reference's length; none for anything else, which stays as written.
std::optional<std::pair<char32_t, std::size_t>> entity_at(std::string_view text)
{
    constexpr std::pair<std::string_view, char32_t> named[] = { { "&amp;", U'&' }, { "&lt;", U'<' },
        { "&gt;", U'>' }, { "&quot;", U'"' }, { "&apos;", U'\'' }, { "&nbsp;", U'\u00a0' } };
    for (auto [name, c] : named)
        if (text.starts_with(name)) return std::pair { c, name.size() };
    if (!text.starts_with("&#")) return std::nullopt;
    bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
    std::size_t at = hex ? 3 : 2;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; at < text.size() && digits < 8; ++at, ++digits) {
        char c = text[at];
        int digit = c >= '0' && c <= '9'  ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        if (digit < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    if (digits == 0 || at >= text.size() || text[at] != ';') return std::nullopt;
    bool usable = value != 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    return std::pair { usable ? static_cast<char32_t>(value) : U'\uFFFD', at + 1 };
}

// The text with the references a note's HTML uses for plain characters
// turned back into them.
std::string decoded_entities(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '&') {
            if (auto entity = entity_at(text.substr(at))) {
                append_utf8(out, entity->first);
                at += entity->second;
                continue;
            }
        }
        out.push_back(text[at++]);
    }
    return out;
}

} // namespace

std::string sanitise_note_html(std::string_view fragment)
{
    if (fragment.size() > max_parsed_body_bytes) return escaped_text(scan_tags(fragment).text);
    auto scan = scan_tags(fragment);
    if (scan.max_depth > max_parsed_nesting) return escaped_text(scan.text);

    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;
    std::unique_ptr<GumboOutput, OutputDeleter> output(
        gumbo_parse_with_options(&options, fragment.data(), fragment.size()));
    if (!output || !output->root) return escaped_text(scan.text);
    return core::utf8_lossy(write_allowed(*output->root));
}

std::string html_to_plain_text(std::string_view html)
{
    std::string text = decoded_entities(scan_tags(html, true).text);

    std::size_t end = 0;
    for (int characters = 0; characters < 120 && end < text.size(); ++characters)
        end += core::code_point_at(text, end).length;
    std::string_view kept = std::string_view(text).substr(0, end);

    return core::utf8_lossy(core::trim_white_space(kept));
}

} // namespace quarnel::readers::notes
