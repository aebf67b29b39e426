#include "readers/contacts/phone_key.h"

namespace quarnel::readers::contacts {

namespace {

constexpr std::size_t shortest_key = 7;
constexpr std::size_t longest_key = 10;

} // namespace

std::optional<std::string> normalize_phone_key(std::string_view text)
{
    // Bytes of multi-byte UTF-8 sequences are never ASCII digits, so a byte
    // walk keeps exactly the ASCII digit characters.
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.size() < shortest_key) return std::nullopt;
    if (digits.size() > longest_key) digits.erase(0, digits.size() - longest_key);
    return digits;
}

} // namespace quarnel::readers::contacts
