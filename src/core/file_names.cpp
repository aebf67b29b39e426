/*
 * Makes file names fit for a folder in two separate steps. The export step walks the name by UTF-8
 * character, replaces or drops some and shortens the result; the portable step works on single
 * bytes and replaces what stricter file systems refuse. name_refused links the second step to a
 * failed creation by checking whether the portable form would change the name at all.
 */
#include "core/file_names.h"

#include "core/ascii_text.h"
#include "core/utf8.h"

#include <array>
#include <cerrno>
#include <fmt/format.h>

namespace quarnel::core {

namespace {

constexpr std::string_view cut_mark = "\u2026";
constexpr std::size_t max_kept_extension_bytes = 16;

bool looks_like_separator(char32_t c)
{
    switch (c) {
    case U'/':
    case U'\\':
    case U'\u2215': // division slash
    case U'\u2044': // fraction slash
    case U'\uFF0F': // fullwidth solidus
    case U'\u29F8': // big solidus
    case U'\u2571': // box drawings light diagonal
    case U'\uFF3C': // fullwidth reverse solidus
    case U'\u2216': // set minus
    case U'\u29F9': // big reverse solidus
    case U'\uFE68': // small reverse solidus
        return true;
    default:
        return false;
    }
}

bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'\u2028' || c == U'\u2029';
}

bool is_dropped(char32_t c)
{
    return c == U'\u061C' || c == U'\u200E' || c == U'\u200F' || (c >= U'\u202A' && c <= U'\u202E')
        || (c >= U'\u2066' && c <= U'\u2069') || c == U'\u200B' || c == U'\u2060' || c == U'\uFEFF';
}

// The name cut to `max_bytes` with the mark, its extension kept.
std::string cut_long(const std::string& name, std::size_t max_bytes)
{
    std::string_view text(name);
    std::string_view extension;
    // A dot at the very start begins no extension. The added 1 counts the dot itself: sixteen
    // bytes after it are kept, while with seventeen the tail belongs to the stem and may be cut.
    if (auto dot = text.rfind('.');
        dot != std::string_view::npos && dot > 0 && text.size() - dot <= max_kept_extension_bytes + 1)
        extension = text.substr(dot);
    std::string_view stem = text.substr(0, text.size() - extension.size());
    // The mark takes 3 bytes and the extension at most 17, so a limit of 224 leaves at least 204
    // for the stem. A limit below 20 could make this unsigned subtraction wrap.
    std::size_t room = max_bytes - cut_mark.size() - extension.size();
    std::string cut(utf8_prefix(stem, room));
    cut += cut_mark;
    cut += extension;
    return cut;
}

} // namespace

std::string export_file_name(std::string_view name)
{
    std::string safe;
    safe.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        auto point = code_point_at(name, at);
        char32_t c = point.value;
        // A byte that starts no valid sequence reads as U+FFFD of one byte.
        if (c == U'\uFFFD' && point.length == 1) {
            // A real U+FFFD in the name is three bytes long and is copied by the last branch.
            safe += "\uFFFD";
        } else if (looks_like_separator(c) || is_control(c)) {
            safe += '_';
        } else if (!is_dropped(c)) {
            safe.append(name.substr(at, point.length));
        }
        // The length has to be at least 1, even for a bad byte, or the loop would not end.
        at += point.length;
    }
    // Tested after the loop because dropping can produce these names: two dots with U+200B between
    // them become "..".
    if (safe.empty() || safe == "." || safe == "..") return "_";
    // Measured on the result, which can outgrow the input: 100 invalid bytes become 300 bytes of
    // U+FFFD.
    if (safe.size() > max_export_name_bytes) return cut_long(safe, max_export_name_bytes);
    return safe;
}

namespace {

bool refused_elsewhere(char c)
{
    switch (c) {
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
        return true;
    default:
        // Without the cast, a UTF-8 byte from 0x80 up would be negative in a signed char and pass
        // for a control.
        return static_cast<unsigned char>(c) < 0x20;
    }
}

bool is_device_name(std::string_view stem)
{
    static constexpr std::array<std::string_view, 4> plain = { "con", "prn", "aux", "nul" };
    std::string lowered = ascii_lower(stem);
    for (auto name : plain)
        if (lowered == name) return true;
    // Exactly four bytes: "com1" matches, "com0" and "com10" do not.
    return lowered.size() == 4 && (lowered.starts_with("com") || lowered.starts_with("lpt"))
        && lowered[3] >= '1' && lowered[3] <= '9';
}

} // namespace

std::string portable_file_name(std::string_view name)
{
    std::string portable(name);
    for (char& c : portable)
        if (refused_elsewhere(c)) c = '_';
    // Changing the last byte is enough: "a.." becomes "a._", which no longer ends in a dot.
    if (!portable.empty() && (portable.back() == '.' || portable.back() == ' ')) portable.back() = '_';
    // The first dot ends the stem, so "nul.tar.gz" becomes "nul_.tar.gz". Without a dot, find
    // gives npos and min brings it down to the size.
    std::size_t stem_end = std::min(portable.find('.'), portable.size());
    if (!is_device_name(std::string_view(portable).substr(0, stem_end))) return portable;
    return fmt::format(
        "{}_{}", std::string_view(portable).substr(0, stem_end), std::string_view(portable).substr(stem_end));
}

bool name_refused(std::string_view name, int error_number)
{
    // These errors have other causes too, so the name is blamed only if its portable form differs.
    if (error_number != EINVAL && error_number != EILSEQ && error_number != ENOENT) return false;
    return portable_file_name(name) != name;
}

} // namespace quarnel::core
