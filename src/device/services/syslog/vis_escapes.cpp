/*
 * Turns vis-escaped log text back into readable UTF-8, and finds where an overlong line can be cut
 * without splitting an escape. Both entry points walk the raw text from left to right with the
 * same two readers: escape_at takes a single escape, and escaped_character_at chains escapes into
 * one UTF-8 character. Where a character's escapes have not all arrived, the decoder keeps them as
 * written, while the cutter stops in front of them. No state is kept between calls.
 */
#include "device/services/syslog/vis_escapes.h"

#include "core/utf8.h"

#include <cstdint>
#include <optional>

namespace quarnel::device::services::syslog {

namespace {

struct Escape {
    std::size_t length = 0; // in the raw text
    // From 0x80 up this is one byte of a longer UTF-8 character and means nothing alone; below
    // 0x80 it is a whole ASCII character.
    std::uint8_t byte = 0;
};

bool is_octal_digit(char c)
{
    return c >= '0' && c <= '7';
}

// The control letter of "\^X" and "\M^X": "@" to "_" for 0x00 to 0x1F, "?" for DEL.
std::optional<std::uint8_t> control_of(char letter)
{
    if (letter == '?') return 0x7F;
    if (letter >= '@' && letter <= '_') return static_cast<std::uint8_t>(letter - '@');
    return std::nullopt;
}

// The escape that starts at `at`, if one does.
std::optional<Escape> escape_at(std::string_view text, std::size_t at)
{
    // A backslash that ends the text is no escape yet. `at` must lie inside the text, since
    // text[at] is read unchecked.
    if (text[at] != '\\' || at + 1 >= text.size()) return std::nullopt;
    std::string_view rest = text.substr(at + 1);
    switch (rest[0]) {
    case '\\':
        return Escape { 2, '\\' };
    case 'M':
        if (rest.size() < 3) return std::nullopt;
        // Setting the high bit restores the byte: "\M-D" is 0x44 | 0x80 = 0xC4.
        if (rest[1] == '-' && rest[2] >= 0x20 && rest[2] < 0x7F)
            return Escape { 4, static_cast<std::uint8_t>(rest[2] | 0x80) };
        if (rest[1] == '^') {
            if (auto control = control_of(rest[2]))
                return Escape { 4, static_cast<std::uint8_t>(*control | 0x80) };
        }
        return std::nullopt;
    case '^':
        if (rest.size() < 2) return std::nullopt;
        if (auto control = control_of(rest[1])) return Escape { 3, *control };
        return std::nullopt;
    default:
        // A first digit of at most 3 keeps the value within one byte: "\377" is 255, and "\240" is
        // 128 + 32 + 0 = 0xA0.
        if (rest.size() < 3 || rest[0] < '0' || rest[0] > '3' || !is_octal_digit(rest[1])
            || !is_octal_digit(rest[2]))
            return std::nullopt;
        return Escape { 4,
            static_cast<std::uint8_t>((rest[0] - '0') << 6 | (rest[1] - '0') << 3 | (rest[2] - '0')) };
    }
}

// Whether `tail` (from a backslash to the end of the text) could still become
// an escape once more bytes arrive.
bool is_escape_prefix(std::string_view tail)
{
    // No escape is longer than four characters, so a tail of four or more is either a whole escape
    // or none at all.
    if (tail.size() >= 4 || tail.empty() || tail[0] != '\\') return false;
    if (tail.size() == 1) return true;
    if (tail[1] == 'M') return tail.size() == 2 || tail[2] == '-' || tail[2] == '^';
    if (tail[1] == '^') return tail.size() == 2;
    return tail[1] >= '0' && tail[1] <= '3' && (tail.size() == 2 || is_octal_digit(tail[2]));
}

// The byte count of a UTF-8 sequence by its first byte; 0 for ASCII, continuation bytes and the
// values that cannot start a valid sequence (0xC0, 0xC1, 0xF5 and up).
std::size_t sequence_length(std::uint8_t lead)
{
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// A character written as the escapes of its UTF-8 bytes.
struct EscapedCharacter {
    enum class State { Complete, Incomplete, Invalid } state = State::Invalid;
    std::size_t raw_length = 0;
    std::string text;
};

// Collects as many escaped bytes as the lead byte asks for. "\M-D\M-1" gives 0xC4, which asks for
// two bytes, then 0xB1: Complete with a raw_length of 8. Text and raw_length count only in the
// Complete state.
EscapedCharacter escaped_character_at(std::string_view raw, std::size_t at)
{
    using enum EscapedCharacter::State;
    EscapedCharacter character;
    auto lead = escape_at(raw, at);
    std::size_t length = lead ? sequence_length(lead->byte) : 0;
    if (length == 0) return character;
    std::size_t position = at;
    while (character.text.size() < length) {
        // This test comes before escape_at, which also finds nothing in a half-arrived escape; the
        // other order would report Invalid instead of Incomplete.
        if (position >= raw.size() || is_escape_prefix(raw.substr(position))) {
            character.state = Incomplete;
            return character;
        }
        auto escape = escape_at(raw, position);
        if (!escape || escape->byte < 0x80) return character;
        character.text.push_back(static_cast<char>(escape->byte));
        position += escape->length;
    }
    char32_t value = core::code_point_at(character.text, 0).value;
    // C1 controls would not show.
    if (!core::is_valid_utf8(character.text) || (value >= 0x80 && value <= 0x9F)) return character;
    character.state = Complete;
    character.raw_length = position - at;
    return character;
}

// A line feed written as "\^J" is not shown, so decoding cannot put a line break inside a line.
bool is_shown(std::uint8_t ascii)
{
    return (ascii >= 0x20 && ascii < 0x7F) || ascii == '\t';
}

} // namespace

std::string decode_vis_escapes(std::string_view raw)
{
    std::string text;
    text.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size();) {
        auto escape = escape_at(raw, at);
        if (!escape) {
            text.push_back(raw[at++]);
            continue;
        }
        if (escape->byte < 0x80) {
            if (is_shown(escape->byte))
                text.push_back(static_cast<char>(escape->byte));
            else
                text.append(raw.substr(at, escape->length));
            at += escape->length;
            continue;
        }
        auto character = escaped_character_at(raw, at);
        if (character.state == EscapedCharacter::State::Complete) {
            text += character.text;
            at += character.raw_length;
        } else {
            // Only the first escape is copied, so a whole character right behind a stray byte is
            // still decoded.
            text.append(raw.substr(at, escape->length));
            at += escape->length;
        }
    }
    return text;
}

std::size_t vis_safe_cut(std::string_view raw, std::size_t limit)
{
    // Shortening first makes whatever crosses the limit look unfinished. With "ab\M-D\M-1" and a
    // limit of 6, "\M-D" lacks its second byte, so the cut falls at 2.
    raw = raw.substr(0, limit);
    std::size_t at = 0;
    while (at < raw.size()) {
        std::size_t length = 1;
        if (auto escape = escape_at(raw, at)) {
            auto character = escaped_character_at(raw, at);
            if (character.state == EscapedCharacter::State::Incomplete) break;
            length = character.state == EscapedCharacter::State::Complete ? character.raw_length
                                                                          : escape->length;
        } else if (is_escape_prefix(raw.substr(at))) {
            break;
        }
        at += length;
    }
    // When the very first escape or character does not fit, the cut splits it, because a length of
    // 0 would leave the caller with no progress.
    return at == 0 ? limit : at;
}

} // namespace quarnel::device::services::syslog
