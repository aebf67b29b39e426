#include "platform/random_bytes.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>

namespace quarnel::platform {
namespace {

// Every byte comes from the system: two fills of 4 KiB differ, and each holds
// many byte values (a fill left at zero, or a repeated one, would not).
TEST(RandomBytes, FillsEveryByte)
{
    std::array<unsigned char, 4096> first {}, second {};
    ASSERT_TRUE(fill_random(first));
    ASSERT_TRUE(fill_random(second));
    EXPECT_NE(first, second);
    std::array<bool, 256> seen {};
    for (unsigned char b : first)
        seen[b] = true;
    EXPECT_GT(std::count(seen.begin(), seen.end(), true), 200);
    // The last bytes are filled too, not only the first read's.
    EXPECT_FALSE(std::all_of(first.end() - 64, first.end(), [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(fill_random(std::span<unsigned char>()));
}

} // namespace
} // namespace quarnel::platform
