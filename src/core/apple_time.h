// Apple time (seconds since 2001-01-01 00:00:00 UTC, as Core Data and the
// system apps store dates) as Unix milliseconds and as UTC texts. The
// calendar arithmetic is our own, on 64-bit integers, so that the whole range
// of years a stored double can name here (-262143 to 262142) converts, far
// beyond what std::chrono's year holds. No local time zone is applied
// anywhere. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::core {

// Seconds from the Unix epoch to Apple's.
inline constexpr double apple_epoch_offset_seconds = 978307200.0;

// Unix milliseconds of Apple seconds: (seconds + 978,307,200) × 1000,
// truncated toward zero. None without seconds, for NaN, and when the Unix
// seconds exceed 4,611,686,018,427,387 in magnitude (that bound itself still
// converts).
std::optional<std::int64_t> apple_seconds_to_unix_ms(std::optional<double> seconds);

// A UTC date and time of the proleptic Gregorian calendar.
struct UtcDateTime {
    std::int64_t year = 1970;
    unsigned month = 1; // 1 to 12
    unsigned day = 1; // 1 to 31
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;

    bool operator==(const UtcDateTime&) const = default;
};

inline constexpr std::int64_t first_supported_year = -262143;
inline constexpr std::int64_t last_supported_year = 262142;

// The UTC second that holds `unix_ms` (floor division: -500 ms lies in the
// second -1); none when its year lies outside the supported years.
std::optional<UtcDateTime> utc_date_time_of_unix_ms(std::int64_t unix_ms);

// "%Y-%m-%d %H:%M" of Apple seconds in UTC: the year zero-padded to four
// digits, with a sign outside the years 0 to 9999 ("-0001", "+10000"); ""
// without seconds, when apple_seconds_to_unix_ms gives none, or outside the
// supported years.
std::string format_apple_time_utc(std::optional<double> seconds);

} // namespace quarnel::core
