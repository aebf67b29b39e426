/*
 * Turns Apple seconds into Unix milliseconds, those into a UTC calendar date, and that into text.
 * Each stage gives none for what it cannot represent, and the formatter turns either none into an
 * empty string. Divisions that may meet times before 1970 go through floor_div, so remainders stay
 * non-negative.
 */
#include "core/apple_time.h"

#include <cmath>
#include <fmt/format.h>

namespace quarnel::core {

namespace {

// Times 1000 this is about 4.6e18, inside the signed 64-bit range, so the cast to milliseconds
// cannot overflow.
constexpr double unix_seconds_bound = 4611686018427387.0;

std::int64_t floor_div(std::int64_t value, std::int64_t divisor)
{
    // Needs a positive divisor. For -500 / 1000 the quotient is 0 and the remainder negative,
    // giving -1.
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// Days since 1970-01-01 to a civil date, after H. Hinnant's algorithm: eras
// of 400 years (146,097 days) starting on March 1st.
UtcDateTime civil_from_days(std::int64_t days)
{
    // Shifts the origin to 0000-03-01. Day 0 becomes 719468: era 4, day of era 135080, year of era
    // 369, day of year 306, month index 10, so 1970-01-01.
    std::int64_t z = days + 719468;
    std::int64_t era = floor_div(z, 146097);
    std::int64_t day_of_era = z - era * 146097;
    std::int64_t year_of_era
        = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    std::int64_t month_index = (5 * day_of_year + 2) / 153; // 0 is March
    UtcDateTime date;
    date.day = static_cast<unsigned>(day_of_year - (153 * month_index + 2) / 5 + 1);
    date.month = static_cast<unsigned>(month_index < 10 ? month_index + 3 : month_index - 9);
    // The counted year starts in March, so January and February belong to the next civil year.
    date.year = year_of_era + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

std::string year_text(std::int64_t year)
{
    if (year < 0) return fmt::format("-{:04}", -year);
    if (year > 9999) return fmt::format("+{}", year);
    return fmt::format("{:04}", year);
}

} // namespace

std::optional<std::int64_t> apple_seconds_to_unix_ms(std::optional<double> seconds)
{
    if (!seconds) return std::nullopt;
    double unix_seconds = *seconds + apple_epoch_offset_seconds;
    // The magnitude test also turns away both infinities.
    if (std::isnan(unix_seconds) || std::fabs(unix_seconds) > unix_seconds_bound) return std::nullopt;
    return static_cast<std::int64_t>(unix_seconds * 1000.0);
}

std::optional<UtcDateTime> utc_date_time_of_unix_ms(std::int64_t unix_ms)
{
    std::int64_t seconds = floor_div(unix_ms, 1000);
    std::int64_t days = floor_div(seconds, 86400);
    std::int64_t second_of_day = seconds - days * 86400;
    auto date = civil_from_days(days);
    if (date.year < first_supported_year || date.year > last_supported_year) return std::nullopt;
    date.hour = static_cast<unsigned>(second_of_day / 3600);
    date.minute = static_cast<unsigned>(second_of_day / 60 % 60);
    date.second = static_cast<unsigned>(second_of_day % 60);
    return date;
}

std::string format_apple_time_utc(std::optional<double> seconds)
{
    auto ms = apple_seconds_to_unix_ms(seconds);
    if (!ms) return "";
    auto date = utc_date_time_of_unix_ms(*ms);
    if (!date) return "";
    return fmt::format("{}-{:02}-{:02} {:02}:{:02}", year_text(date->year), date->month, date->day,
        date->hour, date->minute);
}

} // namespace quarnel::core
