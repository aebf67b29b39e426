/*
 * Bounds the nesting and object count of property-list bytes, and looks for NULs, without building
 * a value tree. The leading bytes choose between two walks: a linear scan of XML text that tracks
 * open elements, and a depth-first walk over the object table of a binary list. Both put the
 * outermost value at depth 0 and count dictionary keys as objects, so the same limits apply to
 * either form. The first fault met ends the walk and is returned as a PlistShapeFault, which a
 * separate function turns into text. A pass speaks for the shape only: value contents such as
 * numbers, dates and base64 are not examined.
 */
#include "core/plist_shape.h"

#include "core/ascii_text.h"
#include "core/binary_plist.h"
#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <utility>
#include <vector>

namespace quarnel::core {

namespace {

using Check = std::expected<void, PlistShapeFault>;

// These helpers return the bare error type, which converts to Check and lets each exit be a single
// return.
std::unexpected<PlistShapeFault> too_deep()
{
    return std::unexpected(PlistShapeFault::TooDeep);
}
std::unexpected<PlistShapeFault> too_many()
{
    return std::unexpected(PlistShapeFault::TooManyObjects);
}
std::unexpected<PlistShapeFault> nul_key()
{
    return std::unexpected(PlistShapeFault::NulInKey);
}
std::unexpected<PlistShapeFault> nul_string()
{
    return std::unexpected(PlistShapeFault::NulInString);
}

std::unexpected<PlistShapeFault> malformed()
{
    return std::unexpected(PlistShapeFault::Malformed);
}

// Stops a tag name at a blank, '/' or '>', so "<true/>" yields "true". Letters outside ASCII do
// not count as name characters.
bool is_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':'
        || c == '-' || c == '.';
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether the text holds a character reference to U+0000 ("&#0;", "&#x00;").
// libplist refuses those itself; naming the NUL says why.
bool holds_nul_reference(std::string_view text)
{
    // For "&#x00;" the prefix and 'x' are dropped, leaving "00;": the first non-zero character is
    // at 2 and is ';', so it matches. "&#10;" has its first non-zero digit at 0 and "&#;" has no
    // digit at all; neither matches.
    for (std::size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
        std::string_view digits = text.substr(at + 2);
        if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) digits.remove_prefix(1);
        std::size_t zeros = digits.find_first_not_of('0');
        if (zeros != 0 && zeros != std::string_view::npos && digits[zeros] == ';') return true;
    }
    return false;
}

// Follows the elements of an XML list as libplist's reader does: comments,
// processing instructions and CDATA are skipped whole, and every element but
// the outermost `plist` is a value one level below its parent. Close tags must
// match, so that the depth counted here is the depth the reader will build.
// A document type with an internal subset is refused rather than interpreted.
Check check_xml(std::string_view text, NulInStrings strings)
{
    // Names of the elements not yet closed, outermost first. They are views into `text`, so
    // nothing is copied.
    std::vector<std::string_view> open;
    std::size_t objects = 0;
    bool in_key = false;
    std::size_t pos = 0;
    // References are decoded outside CDATA only.
    auto check_text = [&](std::string_view part, bool references = true) -> Check {
        if (!holds_nul(part) && !(references && holds_nul_reference(part))) return {};
        // A NUL in a key is refused under either setting; `strings` decides only for text outside
        // keys.
        if (in_key) return nul_key();
        if (strings == NulInStrings::Refuse) return nul_string();
        return {};
    };
    while (pos < text.size()) {
        std::size_t lt = text.find('<', pos);
        if (auto ok
            = check_text(text.substr(pos, lt == std::string_view::npos ? std::string_view::npos : lt - pos));
            !ok)
            return ok;
        if (lt == std::string_view::npos) break;
        std::string_view rest = text.substr(lt);
        // Comments and processing instructions are skipped; CDATA is text.
        struct Skipped {
            std::string_view open, close;
            bool is_text;
        };
        static constexpr Skipped skipped[]
            = { { "<!--", "-->", false }, { "<![CDATA[", "]]>", true }, { "<?", "?>", false } };
        // These openers are tried before the general "<!" case below, which would otherwise take
        // comments and CDATA for declarations and end them at their first '>'.
        const Skipped* section = nullptr;
        for (const auto& candidate : skipped)
            if (rest.starts_with(candidate.open)) section = &candidate;
        if (section) {
            // The search starts past the opener, so its own characters cannot serve as the
            // terminator: "<!-->" is still an open comment.
            std::size_t close = rest.find(section->close, section->open.size());
            if (close == std::string_view::npos) return malformed();
            if (section->is_text) {
                auto inner = rest.substr(section->open.size(), close - section->open.size());
                if (auto ok = check_text(inner, false); !ok) return ok;
            }
            pos = lt + close + section->close.size();
            continue;
        }
        if (rest.starts_with("<!")) {
            // Whichever comes first decides: '>' ends the declaration, '[' begins an internal
            // subset.
            std::size_t end = rest.find_first_of("[>", 2);
            if (end == std::string_view::npos || rest[end] == '[') return malformed();
            pos = lt + end + 1;
            continue;
        }
        bool closing = rest.starts_with("</");
        std::size_t name_start = closing ? 2 : 1;
        std::size_t name_end = name_start;
        while (name_end < rest.size() && is_name_char(rest[name_end]))
            ++name_end;
        std::string_view name = rest.substr(name_start, name_end - name_start);
        if (name.empty()) return malformed();
        // The end of the tag, past quoted attribute values.
        std::size_t end = name_end;
        char quote = 0;
        for (; end < rest.size(); ++end) {
            char c = rest[end];
            // Inside quotes only the matching quote counts, so a '>' in an attribute value does
            // not end the tag.
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            } else if (c == '<') {
                return malformed();
            }
        }
        if (end >= rest.size()) return malformed();
        // `end` is relative to `rest`, which begins at `lt`; the scan resumes just past the '>'.
        pos = lt + end + 1;
        if (closing) {
            // Only blanks may follow the name in a close tag: "</dict >" passes, "</dict x>" does
            // not.
            for (std::size_t i = name_end; i < end; ++i)
                if (!is_space(rest[i])) return malformed();
            if (open.empty() || open.back() != name) return malformed();
            open.pop_back();
            in_key = false;
            continue;
        }
        bool self_closing = rest[end - 1] == '/';
        bool is_root = open.empty() && name == "plist";
        if (!is_root) {
            // The `plist` wrapper is not a level. With `plist` and `dict` open, a new element is
            // at depth 2 - 1 = 1; with `dict` alone open it is also at 1.
            std::size_t depth = open.size() - (!open.empty() && open.front() == "plist" ? 1 : 0);
            if (depth > max_plist_depth) return too_deep();
            if (++objects > max_plist_objects) return too_many();
        }
        // A self-closing element has no close tag to pop it and no text, so neither the stack nor
        // `in_key` changes.
        if (!self_closing) {
            open.push_back(name);
            in_key = name == "key";
        }
    }
    // Text that ends inside an element leaves its name on the stack.
    if (!open.empty()) return malformed();
    return {};
}

// Walks the tree libplist would build, depth first with an explicit stack,
// counting each use of a shared object again (libplist copies it each time).
// A reference cycle ends at the depth limit.
Check check_binary(std::string_view data, NulInStrings strings)
{
    auto list = BinaryPlist::open(data);
    if (!list) return malformed();
    // Pairs of object index and depth. Using a heap-held stack keeps deep input from consuming the
    // call stack.
    std::vector<std::pair<std::uint64_t, std::size_t>> pending { { list->root(), 0 } };
    std::size_t objects = 1;
    while (!pending.empty()) {
        auto [index, depth] = pending.back();
        pending.pop_back();
        auto offset = list->offset_of(index);
        if (!offset) return malformed();
        auto object = list->object_at(*offset);
        if (!object) return malformed();
        if (strings == NulInStrings::Refuse && list->string_has_nul(*object)) return nul_string();
        bool is_dict = object->type == 0xD;
        // Only non-empty containers go on to the reference checks. An empty one at the depth limit
        // passes, since it has no children to exceed it.
        if ((object->type != 0xA && object->type != 0xC && !is_dict) || object->length == 0) continue;
        if (depth + 1 > max_plist_depth) return too_deep();
        // Checked before the doubling and adding below, so a huge declared length cannot overflow
        // `references` or `objects`.
        if (object->length > max_plist_objects) return too_many();
        std::uint64_t references = is_dict ? object->length * 2 : object->length;
        objects += static_cast<std::size_t>(references);
        // The total is tested before any child is queued, which also bounds the size of `pending`.
        if (objects > max_plist_objects) return too_many();
        // Must precede the reference reads in the loop, which rely on all `references` entries
        // lying within the data.
        if (!list->references_fit(object->body, references)) return malformed();
        // A dictionary stores all its key references, then all its values. With 3 entries there
        // are 6 references: keys at 0 to 2, values at 3 to 5.
        std::uint64_t first_value = is_dict ? object->length : 0;
        for (std::uint64_t i = 0; i < object->length; ++i) {
            if (is_dict) {
                // Keys are counted above but never queued, so they are tested here, whatever
                // `strings` says.
                auto nul = list->key_has_nul(list->reference(object->body, i));
                if (!nul) return malformed();
                if (*nul) return nul_key();
            }
            pending.emplace_back(list->reference(object->body, first_value + i), depth + 1);
        }
    }
    return {};
}

} // namespace

std::string plist_shape_text(PlistShapeFault fault)
{
    switch (fault) {
    case PlistShapeFault::TooDeep:
        return fmt::format("property list nested deeper than {} levels", max_plist_depth);
    case PlistShapeFault::TooManyObjects:
        return fmt::format("property list holds more than {} objects", max_plist_objects);
    case PlistShapeFault::NulInKey:
        return "property list key holds a NUL character";
    case PlistShapeFault::NulInString:
        return "property list string holds a NUL character";
    case PlistShapeFault::Malformed:
        return "not a property list";
    }
    // Reached only for a value outside the enumerators.
    return "not a property list";
}

// Whatever lacks the binary magic is scanned as XML, so unrelated bytes are judged by the XML
// rules.
std::expected<void, PlistShapeFault> check_plist_shape(std::string_view bytes, NulInStrings strings)
{
    if (bytes.starts_with(binary_plist_magic)) return check_binary(bytes, strings);
    return check_xml(bytes, strings);
}

} // namespace quarnel::core
