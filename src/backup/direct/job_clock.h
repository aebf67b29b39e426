// The clock and the sleep of the direct backup's threads, one pair that tests
// replace (a faster clock keeps a test of a job's seconds short).
#pragma once

#include <chrono>
#include <functional>

namespace quarnel::backup::direct {

struct JobClock {
    using Clock = std::chrono::steady_clock;
    // A monotonic clock.
    std::function<Clock::time_point()> now;
    // Sleeps for the time given on that clock.
    std::function<void(Clock::duration)> sleep_for;

    // The system's monotonic clock and a real sleep.
    static JobClock system();
};

} // namespace quarnel::backup::direct
