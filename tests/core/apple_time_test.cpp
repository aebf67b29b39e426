// Apple seconds as Unix milliseconds and UTC texts, over the whole range of
// years; expected values from Python (datetime, shifted by 400-year cycles
// outside its own years).
#include "core/apple_time.h"

#include <gtest/gtest.h>
#include <limits>

using namespace quarnel::core;

namespace {

TEST(AppleTime, ConvertsAndFormats)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> seconds;
        std::optional<std::int64_t> unix_ms;
        const char* text;
    };
    const Case cases[] = {
        { 0.0, 978307200000, "2001-01-01 00:00" },
        { -0.5, 978307199500, "2000-12-31 23:59" },
        { 1.9, 978307201900, "2001-01-01 00:00" },
        { 700000000.0, 1678307200000, "2023-03-08 20:26" },
        { std::nullopt, std::nullopt, "" },
        { nan, std::nullopt, "" },
        { inf, std::nullopt, "" },
        { -inf, std::nullopt, "" },
        { 1e16, std::nullopt, "" },
        // Milliseconds, but no year of the calendar.
        { 1e13, 10000978307200000, "" },
        // The bound on the Unix seconds holds; one past it does not.
        { 4611685040120187.0, 4611686018427386880, "" },
        { 4611685040120188.0, std::nullopt, "" },
        { -4611686996734587.0, -4611686018427386880, "" },
        { -4611686996734588.0, std::nullopt, "" },
        // The first and last minutes of the supported years, and beyond.
        { -8335579536000.0, -8334601228800000, "-262143-01-01 00:00" },
        { -8335579536001.0, -8334601228801000, "" },
        { 8209288569599.0, 8210266876799000, "+262142-12-31 23:59" },
        { 8209288569600.0, 8210266876800000, "" },
        { 252423993600.0, 253402300800000, "+10000-01-01 00:00" },
        { -63171964800.0, -62193657600000, "-0001-03-01 00:00" },
        { -63140428800.0, -62162121600000, "0000-02-29 00:00" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds ? std::to_string(*c.seconds) : "none");
        EXPECT_EQ(apple_seconds_to_unix_ms(c.seconds), c.unix_ms);
        EXPECT_EQ(format_apple_time_utc(c.seconds), c.text);
    }
}

TEST(AppleTime, SplitsMillisecondsIntoTheSecondThatHoldsThem)
{
    struct Case {
        std::int64_t unix_ms;
        UtcDateTime time;
    };
    const Case cases[] = {
        { 0, { 1970, 1, 1, 0, 0, 0 } },
        { -1, { 1969, 12, 31, 23, 59, 59 } },
        { -1000, { 1969, 12, 31, 23, 59, 59 } },
        { -1001, { 1969, 12, 31, 23, 59, 58 } },
        { 951782400000, { 2000, 2, 29, 0, 0, 0 } },
        { 4107542399999, { 2100, 2, 28, 23, 59, 59 } },
        { 4107542400000, { 2100, 3, 1, 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unix_ms);
        EXPECT_EQ(utc_date_time_of_unix_ms(c.unix_ms), c.time);
    }
}

} // namespace
