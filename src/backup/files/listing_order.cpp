#include "backup/files/listing_order.h"

#include <algorithm>

namespace quarnel::backup::files {

Result<ListingOrder> ListingOrderCache::find_or_build(
    const ListingOrderKey& key, const std::function<Result<ListingOrder>()>& build)
{
    {
        std::lock_guard lock(m_mutex);
        auto found
            = std::find_if(m_slots.begin(), m_slots.end(), [&](const Slot& slot) { return slot.key == key; });
        if (found != m_slots.end()) {
            m_slots.splice(m_slots.begin(), m_slots, found);
            return found->order;
        }
    }
    auto built = build();
    if (!built) return built;
    std::lock_guard lock(m_mutex);
    // Another call may have built the same order meanwhile; one copy is enough.
    m_slots.remove_if([&](const Slot& slot) { return slot.key == key; });
    m_slots.push_front({ key, *built });
    while (m_slots.size() > m_capacity)
        m_slots.pop_back();
    return built;
}

std::size_t ListingOrderCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_slots.size();
}

} // namespace quarnel::backup::files
