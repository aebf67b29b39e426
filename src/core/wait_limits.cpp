#include "core/wait_limits.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace quarnel::core {

namespace {

int initial_scale()
{
#if QUARNEL_TEST_HOOKS
    // A test that starts one of the programs shortens its waits this way.
    if (const char* text = std::getenv("QUARNEL_TEST_WAIT_SCALE")) {
        std::string_view digits(text);
        int value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size() && value > 0 && value <= 1000)
            return value;
    }
#endif
    return 1000;
}

std::atomic<int>& scale()
{
    static std::atomic<int> per_mille { initial_scale() };
    return per_mille;
}

} // namespace

std::chrono::milliseconds wait_limit(std::chrono::milliseconds production)
{
    return production * scale().load(std::memory_order_relaxed) / 1000;
}

int wait_scale_per_mille()
{
    return scale().load(std::memory_order_relaxed);
}

#if QUARNEL_TEST_HOOKS
ScopedWaitScale::ScopedWaitScale(int per_mille)
    : m_previous(scale().exchange(per_mille))
{
}

ScopedWaitScale::~ScopedWaitScale()
{
    scale().store(m_previous);
}
#endif

} // namespace quarnel::core
