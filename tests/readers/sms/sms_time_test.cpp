// The dates of the Messages database: seconds or nanoseconds since 2001.
#include "readers/sms/sms_time.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

using namespace quarnel::readers::sms;

// Runs raw dates through the converter and the formatter together. A raw value up to
// 50,000,000,000 in magnitude counts as seconds and anything beyond it as nanoseconds, so the
// cases sit on both sides of that limit, for either sign, and at the ends of int64.
TEST(SmsTime, ConvertsAndFormatsRawDates)
{
    struct Case {
        std::int64_t raw;
        std::int64_t unix_ms;
        const char* text;
    };
    // Unix milliseconds and texts from Python's datetime (proleptic
    // Gregorian, like the readers' calendar).
    const Case cases[] = {
        { 0, 978'307'200'000, "2001-01-01 00:00:00 UTC" },
        { 50'000'000'000, 50'978'307'200'000, "3585-06-09 16:53:20 UTC" }, // still seconds
        { 50'000'000'001, 978'307'250'000, "2001-01-01 00:00:50 UTC" }, // nanoseconds
        { 700'000'000'000'000'000, 1'678'307'200'000, "2023-03-08 20:26:40 UTC" },
        { 700'000'000'999'999'999, 1'678'307'200'000, "2023-03-08 20:26:40 UTC" }, // fraction dropped
        { -86'400, 978'220'800'000, "2000-12-31 00:00:00 UTC" },
        { -50'000'000'000, -49'021'692'800'000, "0416-07-25 07:06:40 UTC" },
        { -50'000'000'001, 978'307'150'000, "2000-12-31 23:59:10 UTC" },
        { -1'500'000'000'500'000'000, -521'692'800'000, "1953-06-20 21:20:00 UTC" },
        { std::numeric_limits<std::int64_t>::min(), -8'245'064'836'000, "1708-09-22 00:12:44 UTC" },
        { std::numeric_limits<std::int64_t>::max(), 10'201'679'236'000, "2293-04-11 23:47:16 UTC" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        // Nanoseconds are cut toward zero to whole seconds: -1,500,000,000.5 s becomes
        // -1,500,000,000, and adding 978,307,200 gives -521,692,800 s. Rounding down would give
        // one second less.
        EXPECT_EQ(sms_date_to_unix_ms(c.raw), c.unix_ms);
        EXPECT_EQ(format_sms_date(c.raw), c.text);
    }
    // An undated message still gets a text.
    EXPECT_EQ(format_sms_date(std::nullopt), "Unknown");
}
