// Dates of the personal-data readers, always in UTC: Apple time (seconds
// since 2001-01-01 UTC, a floating-point column of the app databases) as Unix
// milliseconds, and Unix milliseconds as "%Y-%m-%d %H:%M". The calendar is
// proleptic Gregorian over the years -262143 to 262142, computed on 64-bit
// integers (no time zone, no C library date functions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::core {

// Seconds from the Unix epoch to Apple's, 2001-01-01 UTC.
inline constexpr std::int64_t apple_epoch_unix_seconds = 978'307'200;

// (seconds + 978,307,200) × 1000 truncated toward zero; none without seconds,
// for NaN, and when the Unix seconds exceed 4,611,686,018,427,387 in
// magnitude (that bound itself still converts).
std::optional<std::int64_t> apple_seconds_to_unix_ms(std::optional<double> seconds);

// "%Y-%m-%d %H:%M" of Unix milliseconds, the milliseconds floored to the
// second before (so -1 is 1969-12-31 23:59); none outside the years -262143
// to 262142. A year outside 0 to 9999 is written with its sign and at least
// four digits ("+10000", "-0001").
std::optional<std::string> format_unix_ms_utc(std::int64_t unix_ms);

// format_unix_ms_utc of apple_seconds_to_unix_ms; "" when either gives none.
std::string format_apple_time_utc(std::optional<double> seconds);

} // namespace quarnel::core
