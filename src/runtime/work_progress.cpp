/*
 * Counts finished work in atomics and passes the count and total to the callback. add() goes
 * through the interval check, while set_total() and report_now() force a report; both ways meet in
 * report(), where a mutex keeps callbacks from overlapping.
 */
#include "runtime/work_progress.h"

#include <thread>

namespace quarnel::runtime {

namespace {

std::int64_t steady_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void WorkProgress::set_total(std::uint64_t total)
{
    // The largest value stands for "not known", so a real total of that size is stored one lower.
    m_total.store(total == unknown_total ? unknown_total - 1 : total, std::memory_order_relaxed);
    report(true);
}

std::optional<std::uint64_t> WorkProgress::total() const
{
    auto total = m_total.load(std::memory_order_relaxed);
    if (total == unknown_total) return std::nullopt;
    return total;
}

void WorkProgress::add(std::uint64_t items)
{
    if (m_item_pause.count() > 0) std::this_thread::sleep_for(m_item_pause * items);
    m_done.fetch_add(items, std::memory_order_relaxed);
    report(false);
}

void WorkProgress::report_now()
{
    report(true);
}

void WorkProgress::report(bool forced)
{
    if (!m_report) return;
    auto now = steady_now_ns();
    auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(m_interval).count();
    auto last = m_last_report_ns.load(std::memory_order_relaxed);
    // never_reported is tested first because subtracting INT64_MIN would overflow. With a 100 ms
    // interval, a count 40 ms after the last report returns here.
    if (!forced && last != never_reported && now - last < interval) return;
    // A forced report waits for one under way, so that the last count is told last.
    std::unique_lock lock(m_reporting, std::defer_lock);
    if (forced)
        lock.lock();
    else if (!lock.try_lock())
        return;
    m_last_report_ns.store(now, std::memory_order_relaxed);
    m_report(m_done.load(std::memory_order_relaxed), total());
}

} // namespace quarnel::runtime
