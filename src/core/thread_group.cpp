#include "core/thread_group.h"

namespace quarnel::core {

void ThreadGroup::keep(std::thread thread, std::shared_ptr<std::atomic<bool>> ended)
{
    std::lock_guard lock(m_mutex);
    // Those that have ended are joined now: a thread that has marked itself
    // ended returns at once, so the join is short even under the lock.
    for (auto member = m_members.begin(); member != m_members.end();) {
        if (member->ended->load(std::memory_order_acquire)) {
            member->thread.join();
            member = m_members.erase(member);
        } else {
            ++member;
        }
    }
    m_members.push_back(Member { std::move(thread), std::move(ended) });
}

void ThreadGroup::join_all()
{
    while (true) {
        std::list<Member> members;
        {
            std::lock_guard lock(m_mutex);
            if (m_members.empty()) return;
            members.swap(m_members);
        }
        // Joined outside the lock: a thread of the group may start another
        // one (which the next round joins) while this one waits.
        for (auto& member : members) {
            // The group may go on one of its own threads, when that thread's
            // job held the group's owner last: that thread is ending, and is
            // left to end.
            if (member.thread.get_id() == std::this_thread::get_id())
                member.thread.detach();
            else
                member.thread.join();
        }
    }
}

ThreadGroup& process_threads()
{
    static auto* group = new ThreadGroup;
    return *group;
}

std::size_t ThreadGroup::size() const
{
    std::lock_guard lock(m_mutex);
    return m_members.size();
}

} // namespace quarnel::core
