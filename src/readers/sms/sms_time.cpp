#include "readers/sms/sms_time.h"

#include <chrono>
#include <fmt/format.h>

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
    if (!raw) return "Unknown";
    using namespace std::chrono;
    auto instant = floor<seconds>(sys_time<milliseconds>(milliseconds(sms_date_to_unix_ms(*raw))));
    auto day = floor<days>(instant);
    year_month_day date(day);
    hh_mm_ss time(instant - day);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
        time.minutes().count(), time.seconds().count());
}

} // namespace quarnel::readers::sms
