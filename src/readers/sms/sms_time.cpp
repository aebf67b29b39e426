#include "readers/sms/sms_time.h"

#include "core/utc_time.h"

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
    // Every year a raw date gives has four digits.
    core::append_utc_date_time(out, year_month_day(day), (instant - day).count());
}

} // namespace quarnel::readers::sms
