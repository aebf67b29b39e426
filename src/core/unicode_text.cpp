#include "core/unicode_text.h"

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
    to_icu(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string unicode_upper(std::string_view text)
{
    std::string out;
    to_icu(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

} // namespace quarnel::core
