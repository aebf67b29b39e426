// Full Unicode case mapping in the root locale, for values the page and
// devices send (white space is trimmed by core/utf8.h), and the one fold in
// which every search of the program (file listings, message windows)
// compares texts.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::core {

// Full Unicode lower- and upper-casing ("Straße" upper-cases to "STRASSE";
// "İ" lower-cases to "i" and U+0307, a final sigma to "ς"); invalid UTF-8
// sequences become U+FFFD.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// The form in which searches compare texts: unicode_lower, then without
// U+0307 and with the dotless "ı" as "i", so that a search ignores case by
// Unicode's rules and also Turkish's: "istanbul", "İSTANBUL" and "ıstanbul"
// are one text, as are "çalışma" and "ÇALIŞMA".
std::string search_fold(std::string_view text);

// True when search_fold(text) contains `folded_query` (already folded);
// ASCII text is compared in place, without a folded copy.
bool search_folded_contains(std::string_view text, std::string_view folded_query);

// The same answer read in one pass without folding, where the text's ASCII
// bytes tell it: true for a match that only ASCII bytes precede (an ASCII
// byte folds to itself whatever follows), false for an ASCII text without
// one; none once a byte above ASCII comes first (search_folded_contains
// answers then). Takes any bytes.
std::optional<bool> ascii_folded_contains(std::string_view text, std::string_view folded_query);

} // namespace quarnel::core
