/*
 * One atomic factor for the whole process, in thousandths, scales the waits that callers pass
 * through here.
 */
#include "core/wait_limits.h"

#include <atomic>

namespace quarnel::core {

namespace {

constinit std::atomic<int> s_scale { 1000 };

} // namespace

std::chrono::milliseconds wait_limit(std::chrono::milliseconds production)
{
    // Multiplied before it is divided, as 100 / 1000 alone would be 0: 50 ms at scale 100 gives 5
    // ms.
    return production * s_scale.load(std::memory_order_relaxed) / 1000;
}

int wait_scale_per_mille()
{
    return s_scale.load(std::memory_order_relaxed);
}

#if QUARNEL_TEST_HOOKS
ScopedWaitScale::ScopedWaitScale(int per_mille)
    : m_previous(s_scale.exchange(per_mille))
{
}

ScopedWaitScale::~ScopedWaitScale()
{
    s_scale.store(m_previous);
}
#endif

} // namespace quarnel::core
