#include "core/apple_time.h"

#include <cmath>
#include <fmt/format.h>

namespace quarnel::core {

namespace {

constexpr double unix_seconds_bound = 4'611'686'018'427'387.0;
constexpr std::int64_t first_year = -262'143;
constexpr std::int64_t last_year = 262'142;

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian date, by 400-year eras.
constexpr CivilDate civil_from_days(std::int64_t days)
{
    days += 719'468;
    std::int64_t era = floor_div(days, 146'097);
    auto day_of_era = static_cast<std::uint64_t>(days - era * 146'097);
    std::uint64_t year_of_era
        = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
    auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return { year, month, day };
}

static_assert(civil_from_days(0).year == 1970 && civil_from_days(-1).month == 12);

} // namespace

std::optional<std::int64_t> apple_seconds_to_unix_ms(std::optional<double> seconds)
{
    if (!seconds || std::isnan(*seconds)) return std::nullopt;
    double unix_seconds = *seconds + static_cast<double>(apple_epoch_unix_seconds);
    if (std::fabs(unix_seconds) > unix_seconds_bound) return std::nullopt;
    return static_cast<std::int64_t>(unix_seconds * 1000.0);
}

std::optional<std::string> format_unix_ms_utc(std::int64_t unix_ms)
{
    std::int64_t seconds = floor_div(unix_ms, 1000);
    std::int64_t days = floor_div(seconds, 86'400);
    std::int64_t second_of_day = seconds - days * 86'400;
    auto date = civil_from_days(days);
    if (date.year < first_year || date.year > last_year) return std::nullopt;
    std::string year = date.year >= 0 && date.year <= 9999 ? fmt::format("{:04}", date.year)
                                                           : fmt::format("{:+05}", date.year);
    return fmt::format("{}-{:02}-{:02} {:02}:{:02}", year, date.month, date.day, second_of_day / 3600,
        second_of_day % 3600 / 60);
}

std::string format_apple_time_utc(std::optional<double> seconds)
{
    auto unix_ms = apple_seconds_to_unix_ms(seconds);
    if (!unix_ms) return "";
    return format_unix_ms_utc(*unix_ms).value_or("");
}

} // namespace quarnel::core
