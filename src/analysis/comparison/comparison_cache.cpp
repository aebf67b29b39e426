#include "analysis/comparison/comparison_cache.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace quarnel::analysis::comparison {

Result<SharedDifferences> ComparisonCache::find_or_compute(
    const ComparisonKey& key, const std::function<Result<SharedDifferences>()>& compute)
{
    std::optional<std::promise<Result<SharedDifferences>>> ours;
    std::shared_future<Result<SharedDifferences>> outcome;
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(m_mutex);
        auto found
            = std::find_if(m_slots.begin(), m_slots.end(), [&](const Slot& slot) { return slot.key == key; });
        if (found != m_slots.end()) {
            m_slots.splice(m_slots.begin(), m_slots, found);
            outcome = found->outcome;
        } else {
            ours.emplace();
            outcome = ours->get_future().share();
            serial = ++m_next_serial;
            m_slots.push_front({ key, outcome, serial });
            if (m_slots.size() > m_capacity) m_slots.pop_back();
        }
    }
    if (!ours) return outcome.get(); // waits for the computation; raises its panic again

    try {
        auto result = compute();
        if (!result) forget(serial);
        ours->set_value(result);
        return result;
    } catch (...) {
        forget(serial);
        ours->set_exception(std::current_exception());
        throw;
    }
}

std::size_t ComparisonCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_slots.size();
}

void ComparisonCache::forget(std::uint64_t serial)
{
    std::lock_guard lock(m_mutex);
    m_slots.remove_if([&](const Slot& slot) { return slot.serial == serial; });
}

} // namespace quarnel::analysis::comparison
