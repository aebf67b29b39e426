#include "readers/sms/sms_time.h"

#include <chrono>

namespace quarnel::readers::sms {

namespace {

constexpr std::int64_t nanoseconds_threshold = 50'000'000'000;
constexpr std::int64_t apple_epoch_unix_ms = 978'307'200'000;

} // namespace

std::int64_t sms_date_to_unix_ms(std::int64_t raw)
{
    // Compared on both sides rather than through the magnitude, which does
    // not exist for the smallest 64-bit value.
    bool nanoseconds = raw > nanoseconds_threshold || raw < -nanoseconds_threshold;
    std::int64_t seconds = nanoseconds ? raw / 1'000'000'000 : raw;
    return seconds * 1000 + apple_epoch_unix_ms;
}

std::string format_sms_date(std::optional<std::int64_t> raw)
{
    std::string text;
    append_sms_date(text, raw);
    return text;
}

void append_sms_date(std::string& out, std::optional<std::int64_t> raw)
{
    if (!raw) {
        out += "Unknown";
        return;
    }
    using namespace std::chrono;
    auto instant = floor<seconds>(sys_time<milliseconds>(milliseconds(sms_date_to_unix_ms(*raw))));
    auto day = floor<days>(instant);
    year_month_day date(day);
    hh_mm_ss time(instant - day);
    // Digit by digit; every year a raw date gives has four digits.
    char text[] = "0000-00-00 00:00:00 UTC";
    auto put = [&](std::size_t at, long long value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, static_cast<int>(date.year()), 4);
    put(5, static_cast<unsigned>(date.month()), 2);
    put(8, static_cast<unsigned>(date.day()), 2);
    put(11, time.hours().count(), 2);
    put(14, time.minutes().count(), 2);
    put(17, time.seconds().count(), 2);
    out.append(text, sizeof text - 1);
}

} // namespace quarnel::readers::sms
