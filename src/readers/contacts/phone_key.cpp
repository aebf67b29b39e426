/*
 * Reduces differently written phone numbers to one comparable key, and finds regions from numbers
 * and locale names. A text short enough to parse is read by libphonenumber: as international when
 * it opens with "+" or "00", otherwise for the device's region or through a table of known
 * national forms. The parsed result becomes the key when its national number has fewer than ten
 * digits; otherwise the last ten digits serve. The constructor fills the table and later calls
 * only read it, so keys to be compared should come from the same PhoneKeys object.
 */
#include "readers/contacts/phone_key.h"

#include "core/ascii_text.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

namespace quarnel::readers::contacts {

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

constexpr std::size_t shortest_key = 7;
// Also the limit for parsed numbers: from ten national digits on, the last ten hold nothing of the
// country code, so both forms meet without it.
constexpr std::size_t longest_key = 10;
// Text longer than any number is none (and never reaches the parser).
constexpr std::size_t longest_written = 64;

std::string ascii_digits(std::string_view text)
{
    // Bytes of multi-byte UTF-8 sequences are never ASCII digits, so a byte
    // walk keeps exactly the ASCII digit characters.
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

const PhoneNumberUtil& phone_numbers()
{
    // libphonenumber owns this single shared instance; it is borrowed here and must not be
    // deleted.
    return *PhoneNumberUtil::GetInstance();
}

// The number libphonenumber reads from `text` for `region` ("ZZ": the text
// must carry its country code), when it is a valid one.
std::optional<PhoneNumber> valid_number(const std::string& text, const std::string& region)
{
    PhoneNumber number;
    if (phone_numbers().Parse(text, region, &number) != PhoneNumberUtil::NO_PARSING_ERROR)
        return std::nullopt;
    // Parsing accepts a text that merely has the shape of a number; this also checks it against
    // the numbering plan.
    if (!phone_numbers().IsValidNumber(number)) return std::nullopt;
    return number;
}

std::string national_number_of(const PhoneNumber& number)
{
    std::string national;
    phone_numbers().GetNationalSignificantNumber(number, &national);
    return national;
}

// Written with its country code: a leading "+", or the "00" of the
// international call prefix most countries dial.
std::optional<std::string> international_digits(std::string_view written)
{
    auto text = trimmed(written);
    if (text.starts_with('+')) return ascii_digits(text);
    auto digits = ascii_digits(text);
    // "0033612345678" becomes "33612345678", the digits of the "+" form, so callers can put one
    // "+" before either.
    if (text.starts_with("00") && digits.starts_with("00")) return digits.substr(2);
    return std::nullopt;
}

} // namespace

std::optional<std::string> normalize_phone_key(std::string_view text)
{
    std::string digits = ascii_digits(text);
    if (digits.size() < shortest_key) return std::nullopt;
    // 12025550143 has eleven digits and loses the first, which leaves 2025550143, the key of the
    // form without a country code.
    if (digits.size() > longest_key) digits.erase(0, digits.size() - longest_key);
    return digits;
}

std::optional<std::string> region_of_phone_number(std::string_view international)
{
    if (international.size() > longest_written) return std::nullopt;
    auto digits = international_digits(international);
    if (!digits) return std::nullopt;
    auto number = valid_number("+" + *digits, "ZZ");
    if (!number) return std::nullopt;
    std::string region;
    phone_numbers().GetRegionCodeForNumber(*number, &region);
    // A valid number may still belong to no country: libphonenumber answers "001" for
    // non-geographical ones and "ZZ" for an unknown region.
    if (region.empty() || region == "ZZ" || region == "001") return std::nullopt;
    return region;
}

std::optional<std::string> region_of_locale(std::string_view locale)
{
    // "fr_FR", "en_US@calendar=gregorian", "tr-TR"
    auto end = locale.find_first_of("@.");
    locale = locale.substr(0, end);
    auto separator = locale.find_first_of("_-");
    if (separator == std::string_view::npos) return std::nullopt;
    auto region = locale.substr(separator + 1);
    // In a name such as "zh_Hans_CN" the first part is a script, so the part after it is taken. A
    // further part, as in "zh_Hans_CN_x", fails the length check below.
    if (auto next = region.find_first_of("_-"); next != std::string_view::npos)
        region = region.substr(next + 1);
    if (region.size() != 2 || !core::is_ascii_upper(region[0]) || !core::is_ascii_upper(region[1]))
        return std::nullopt;
    std::string code(region);
    if (phone_numbers().GetCountryCodeForRegion(code) == 0) return std::nullopt;
    return code;
}

std::optional<PhoneKeys::Parsed> PhoneKeys::international(std::string_view written)
{
    auto digits = international_digits(written);
    if (!digits) return std::nullopt;
    auto number = valid_number("+" + *digits, "ZZ");
    if (!number) return std::nullopt;
    auto national = national_number_of(*number);
    return Parsed { std::to_string(number->country_code()) + national, national.size() };
}

std::optional<PhoneKeys::Parsed> PhoneKeys::national(std::string_view written) const
{
    // Read for FR, "06 12 34 56 78" gives 33612345678, the key of its international form.
    if (!m_region.empty()) {
        if (auto number = valid_number(std::string(written), m_region)) {
            auto national = national_number_of(*number);
            return Parsed { std::to_string(number->country_code()) + national, national.size() };
        }
    }
    // Without a region (or for a number not of it): the national form of
    // one international number the sources hold, when only one has it.
    auto found = m_national_forms.find(ascii_digits(written));
    // Two keys under one national form mean that two countries share it. Choosing either could
    // join unrelated people, so the caller falls back to the last ten digits.
    if (found == m_national_forms.end() || found->second.size() != 1) return std::nullopt;
    const auto& key = *found->second.begin();
    // Nothing in the key marks where the country code ends, so it is parsed again to count the
    // national digits.
    auto number = valid_number("+" + key, "ZZ");
    if (!number) return std::nullopt;
    return Parsed { key, national_number_of(*number).size() };
}

PhoneKeys::PhoneKeys(std::string region, const std::vector<std::string>& numbers)
    : m_region(std::move(region))
{
    for (const auto& written : numbers) {
        if (written.size() > longest_written) continue;
        auto digits = international_digits(written);
        if (!digits) continue;
        auto number = valid_number("+" + *digits, "ZZ");
        if (!number) continue;
        auto national = national_number_of(*number);
        if (national.size() >= longest_key) continue;
        std::string number_region;
        phone_numbers().GetRegionCodeForNumber(*number, &number_region);
        std::string trunk;
        phone_numbers().GetNddPrefixForRegion(number_region, true, &trunk);
        std::string key = std::to_string(number->country_code()) + national;
        // With the trunk prefix "0", +33612345678 is filed under "0612345678" and "612345678",
        // both leading to 33612345678. Without a trunk prefix the two forms are the same, and one
        // insert is enough.
        m_national_forms[trunk + national].insert(key);
        if (!trunk.empty()) m_national_forms[national].insert(key);
    }
}

std::optional<std::string> PhoneKeys::key(std::string_view written) const
{
    auto digits = ascii_digits(written);
    if (digits.size() < shortest_key) return std::nullopt;
    if (written.size() <= longest_written) {
        // An international text that is not a valid number is not tried as a national one; it
        // falls through to its last ten digits.
        auto parsed = international_digits(written) ? international(written) : national(written);
        if (parsed && parsed->national_digits < longest_key) return parsed->key;
    }
    return normalize_phone_key(written);
}

} // namespace quarnel::readers::contacts
