#include "core/apple_time.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace quarnel::core;

namespace {

TEST(AppleTime, SecondsToUnixMilliseconds)
{
    struct Case {
        std::optional<double> seconds;
        std::optional<std::int64_t> unix_ms;
    };
    const double bound = 4'611'686'018'427'387.0 - 978'307'200.0;
    const Case cases[] = {
        { std::nullopt, std::nullopt },
        { 0.0, 978'307'200'000 },
        { 700000060.5, 1'678'307'260'500 },
        { -978'307'200.0009, 0 }, // truncated toward zero
        { -978'307'201.5, -1'500 },
        { bound, 4'611'686'018'427'386'880 }, // the bound itself converts (in floating point)
        { bound + 1.0, std::nullopt },
        { -bound - 2 * 978'307'200.0 - 1.0, std::nullopt },
        { std::numeric_limits<double>::infinity(), std::nullopt },
        { std::nan(""), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds ? *c.seconds : -0.0);
        EXPECT_EQ(apple_seconds_to_unix_ms(c.seconds), c.unix_ms);
    }
}

TEST(AppleTime, UnixMillisecondsAsUtcText)
{
    struct Case {
        std::int64_t unix_ms;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        { 0, "1970-01-01 00:00" },
        { -1, "1969-12-31 23:59" }, // floored to the second before
        { -500, "1969-12-31 23:59" },
        { 59'999, "1970-01-01 00:00" },
        { 951'782'400'000, "2000-02-29 00:00" },
        { 1'678'307'260'500, "2023-03-08 20:27" },
        { 253'402'300'799'999, "9999-12-31 23:59" },
        { 253'402'300'800'000, "+10000-01-01 00:00" },
        { -62'167'219'200'001, "-0001-12-31 23:59" },
        { -62'167'219'200'000, "0000-01-01 00:00" },
        { 8'210'266'876'799'999, "+262142-12-31 23:59" }, // the last year
        { 8'210'266'876'800'000, std::nullopt },
        { -8'334'601'228'800'000, "-262143-01-01 00:00" }, // the first year
        { -8'334'601'228'800'001, std::nullopt },
        { std::numeric_limits<std::int64_t>::min(), std::nullopt },
        { std::numeric_limits<std::int64_t>::max(), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unix_ms);
        EXPECT_EQ(format_unix_ms_utc(c.unix_ms), c.text);
    }
}

TEST(AppleTime, FormattedAppleTime)
{
    EXPECT_EQ(format_apple_time_utc(std::nullopt), "");
    EXPECT_EQ(format_apple_time_utc(0.0), "2001-01-01 00:00");
    EXPECT_EQ(format_apple_time_utc(-0.5), "2000-12-31 23:59");
    EXPECT_EQ(format_apple_time_utc(1e16), ""); // beyond the millisecond bound
    EXPECT_EQ(format_apple_time_utc(4e15), ""); // converts, but beyond the last year
}

} // namespace
