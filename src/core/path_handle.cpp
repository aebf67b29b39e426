/*
 * Turns path bytes into valid UTF-8 text and back without loss. path_handle() and
 * path_from_handle() share one escape form, U+FFFD and two upper-case digits, so a change to
 * either needs the same change in the other. Display text is made from the restored bytes, so
 * escape digits do not show in it.
 */
#include "core/path_handle.h"

#include "core/utf8.h"

namespace quarnel::core {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";
constexpr char hex_digits[] = "0123456789ABCDEF";

int hex_value(char c)
{
    // Lower-case digits are not accepted, as append_escaped() writes none.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_escaped(std::string& out, unsigned char byte)
{
    out += replacement;
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0F];
}

} // namespace

std::string path_handle(std::string_view bytes)
{
    if (is_valid_utf8(bytes) && bytes.find(replacement) == std::string_view::npos) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = valid_utf8_sequence_length(bytes, at);
        // Length 0 means that no valid sequence starts here, so one byte is escaped: 0xFE gives
        // one escape, while a U+FFFD in the name gives three, for EF, BF and BD.
        if (length == 0 || bytes.substr(at, length) == replacement) {
            // A U+FFFD of the name is written byte by byte too, so that no
            // handle reads two ways.
            std::size_t count = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < count; ++k)
                append_escaped(out, static_cast<unsigned char>(bytes[at + k]));
            at += count;
            continue;
        }
        out.append(bytes.substr(at, length));
        at += length;
    }
    return out;
}

std::string path_from_handle(std::string_view handle)
{
    if (handle.find(replacement) == std::string_view::npos) return std::string(handle);
    std::string out;
    out.reserve(handle.size());
    for (std::size_t at = 0; at < handle.size();) {
        if (handle.substr(at, replacement.size()) == replacement
            && at + replacement.size() + 2 <= handle.size()) {
            int high = hex_value(handle[at + replacement.size()]);
            int low = hex_value(handle[at + replacement.size() + 1]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>((high << 4) | low);
                at += replacement.size() + 2;
                continue;
            }
        }
        // Not an escape, so one byte is copied as it is. The other two bytes of a lone U+FFFD
        // follow the same way, since neither can start a match.
        out += handle[at++];
    }
    return out;
}

std::string handle_display_text(std::string_view handle)
{
    return utf8_lossy(path_from_handle(handle));
}

} // namespace quarnel::core
