#include "backup/direct/job_clock.h"

#include <thread>

namespace quarnel::backup::direct {

JobClock JobClock::system()
{
    // std::this_thread::sleep_for resumes after an interrupting signal with the time left.
    return JobClock { .now = &Clock::now,
        .sleep_for = [](Clock::duration d) { std::this_thread::sleep_for(d); } };
}

} // namespace quarnel::backup::direct
