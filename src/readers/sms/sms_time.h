// The dates of the Messages database. A message's `date` counts from
// 2001-01-01 00:00:00 UTC, in seconds on older devices and in nanoseconds on
// newer ones; a magnitude above 50,000,000,000 (some 1,585 years of seconds)
// can only be nanoseconds. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::readers::sms {

// Unix milliseconds of a raw `date`: nanoseconds are cut to whole seconds
// (toward zero), then 978,307,200 seconds are added. Defined for every
// 64-bit value; the result lies between the years 416 and 3585.
std::int64_t sms_date_to_unix_ms(std::int64_t raw);

// "YYYY-MM-DD HH:MM:SS UTC" of a raw `date` ("2023-04-05 06:07:08 UTC", the
// year zero-padded to four digits); "Unknown" without one.
std::string format_sms_date(std::optional<std::int64_t> raw);
// The same text written at the end of `out`: once per message of a list.
void append_sms_date(std::string& out, std::optional<std::int64_t> raw);

} // namespace quarnel::readers::sms
