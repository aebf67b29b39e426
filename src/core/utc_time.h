// Instants as the program writes them into results and saved files: RFC 3339
// in UTC with a zero numeric offset, the fraction of the second written only
// as far as needed. Pure; any thread.
#pragma once

#include <chrono>
#include <string>

namespace quarnel::core {

// "2025-03-14T09:26:53+00:00", with ".123", ".123456" or ".123456789" when
// the instant has that many significant digits of a second.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point instant);

// The current time in that form.
std::string rfc3339_utc_now();

// Appends "2025-03-14 09:26:53 UTC", the messages' date form, digit by digit
// (once per message of every list and export). `date` has a four-digit year,
// 0 <= second_of_day < 86400.
void append_utc_date_time(std::string& out, std::chrono::year_month_day date, long long second_of_day);

} // namespace quarnel::core
