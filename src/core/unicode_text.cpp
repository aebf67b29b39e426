/*
 * Case mapping goes through ICU's UTF-16 strings and back to UTF-8, while searches try to avoid
 * that cost. search_folded_contains first lets ascii_folded_contains scan the raw bytes, and folds
 * the whole text only when that scan meets a byte above ASCII before it finds a match. Both ways
 * must agree on what a fold is, so a change to search_fold's ASCII branch has to be made in the
 * scan too.
 */
#include "core/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quarnel::core {

namespace {

icu::UnicodeString to_icu(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

} // namespace

std::string unicode_lower(std::string_view text)
{
    std::string out;
    // The root locale keeps the result independent of the system's language: "I" gives "i" even
    // under a Turkish locale.
    to_icu(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string unicode_upper(std::string_view text)
{
    std::string out;
    to_icu(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string search_fold(std::string_view text)
{
    constexpr std::string_view combining_dot = "\xcc\x87";
    constexpr std::string_view dotless_i = "\xc4\xb1";
    // Most paths are ASCII: their fold is the ASCII one, without ICU.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string folded(text);
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return folded;
    }
    // Lowering comes before the dot is dropped because it can produce one: "İ" becomes "i" and
    // U+0307, and then plain "i".
    auto lowered = unicode_lower(text);
    std::string folded;
    folded.reserve(lowered.size());
    for (std::size_t at = 0; at < lowered.size(); ++at) {
        auto rest = std::string_view(lowered).substr(at);
        if (rest.starts_with(combining_dot)) {
            // Skips the second byte of the pair; the loop's own step takes the first. Both
            // patterns begin with a lead byte, so in valid UTF-8 they cannot match in the middle
            // of another character.
            ++at;
        } else if (rest.starts_with(dotless_i)) {
            folded.push_back('i');
            ++at;
        } else {
            folded.push_back(lowered[at]);
        }
    }
    return folded;
}

std::optional<bool> ascii_folded_contains(std::string_view text, std::string_view folded_query)
{
    if (folded_query.empty()) return true;
    auto lowered = [](unsigned c) -> unsigned { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const auto* query = reinterpret_cast<const unsigned char*>(folded_query.data());
    const std::size_t size = text.size();
    const std::size_t length = folded_query.size();
    const unsigned first = query[0];
    for (std::size_t at = 0; at < size; ++at) {
        unsigned c = bytes[at];
        if (c >= 0x80) return std::nullopt;
        // Too short a tail is passed over, not answered with false, because the remaining bytes
        // must still be checked for one above ASCII. For "Kaı" and the query "kai" the candidate
        // stops at "ı", the outer loop then gives none, and the full fold finds the match.
        if (lowered(c) != first || size - at < length) continue;
        // A byte above ASCII inside the candidate never equals the query's
        // (the fold of ASCII is ASCII), and is met again by the outer loop.
        std::size_t matched = 1;
        while (
            matched < length && bytes[at + matched] < 0x80 && lowered(bytes[at + matched]) == query[matched])
            ++matched;
        if (matched == length) return true;
    }
    return false;
}

bool search_folded_contains(std::string_view text, std::string_view folded_query)
{
    if (auto in_ascii = ascii_folded_contains(text, folded_query)) return *in_ascii;
    return search_fold(text).find(folded_query) != std::string::npos;
}

} // namespace quarnel::core
