// The key that joins one phone number written in different ways (+1 (202)
// 555-0143, 202-555-0143, 12025550143): its ASCII digits, the last ten of
// them when there are more. Where the national number is shorter than ten
// digits (France, Spain, Madagascar), the last ten digits of the international
// form hold part of the country code and never meet the national form; such a
// number is keyed by its country code and national number instead, found
// with libphonenumber from the international form, from the device's region,
// or from the trunk prefix of a number the same sources hold in international
// form. Pure apart from libphonenumber's metadata, which it loads once.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::readers::contacts {

// The digits "0" to "9" of `text` (every other character dropped, digits of
// other scripts too): none for six digits or fewer, the digits for seven to
// ten, the last ten for more.
std::optional<std::string> normalize_phone_key(std::string_view text);

// The region (ISO 3166 code, "MG") of a number written in international
// form ("+261 32 12 345 67"); none when it is not one libphonenumber knows
// as valid.
std::optional<std::string> region_of_phone_number(std::string_view international);

// The region part of a locale name ("fr_FR", "tr-TR"): none when it has no
// two-letter region.
std::optional<std::string> region_of_locale(std::string_view locale);

// The keys of the numbers of one backup.
class PhoneKeys {
public:
    // `region`: the device's region as the backup tells it, or empty.
    // `numbers`: every number the sources hold, as written; those in
    // international form teach the national forms of their country (the
    // trunk prefix and the national number) for a backup without a region.
    PhoneKeys(std::string region, const std::vector<std::string>& numbers);

    // The key of a written number: none for a short code (six digits or
    // fewer); the country code and national number ("261321234567",
    // "33612345678") of a number whose national number has fewer than ten
    // digits; otherwise normalize_phone_key.
    std::optional<std::string> key(std::string_view written) const;

private:
    struct Parsed {
        std::string key; // country code and national number
        std::size_t national_digits = 0;
    };
    static std::optional<Parsed> international(std::string_view written);
    std::optional<Parsed> national(std::string_view written) const;

    std::string m_region;
    // National forms (trunk prefix and national number, digits only) of the
    // international numbers met, with the keys they may stand for.
    std::map<std::string, std::set<std::string>, std::less<>> m_national_forms;
};

} // namespace quarnel::readers::contacts
