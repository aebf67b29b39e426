/*
 * Two independent renderings of UTC time: one splits an instant into whole seconds and a fraction,
 * the other writes the digits of a given date and second of day into a fixed template.
 */
#include "core/utc_time.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace quarnel::core {

std::string format_rfc3339_utc(std::chrono::system_clock::time_point instant)
{
    using namespace std::chrono;
    // floor rounds towards the past, so the remainder is never negative: a quarter second before
    // 1970 gives second -1 and 750000000 ns, written ".750".
    auto seconds = floor<std::chrono::seconds>(instant);
    auto nanos = duration_cast<nanoseconds>(instant - seconds).count();
    std::string text = fmt::format("{:%Y-%m-%dT%H:%M:%S}", fmt::gmtime(system_clock::to_time_t(seconds)));
    if (nanos != 0) {
        if (nanos % 1000000 == 0)
            text += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0)
            text += fmt::format(".{:06}", nanos / 1000);
        else
            text += fmt::format(".{:09}", nanos);
    }
    return text + "+00:00";
}

std::string rfc3339_utc_now()
{
    return format_rfc3339_utc(std::chrono::system_clock::now());
}

void append_utc_date_time(std::string& out, std::chrono::year_month_day date, long long second_of_day)
{
    char text[] = "0000-00-00 00:00:00 UTC";
    auto put = [&](std::size_t at, long long value, int width) {
        // Fills the field from its last digit, which leaves leading zeros for small values.
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, static_cast<int>(date.year()), 4);
    put(5, static_cast<unsigned>(date.month()), 2);
    put(8, static_cast<unsigned>(date.day()), 2);
    // For example, 34013 gives 9, then 566 % 60 = 26, then 53: "09:26:53".
    put(11, second_of_day / 3600, 2);
    put(14, second_of_day / 60 % 60, 2);
    put(17, second_of_day % 60, 2);
    out.append(text, sizeof text - 1);
}

} // namespace quarnel::core
