// How far a long piece of work has got, told to whoever started it while it
// runs, and whether they asked it to stop. The work counts its items as it
// finishes them, from any number of threads; a report is made at most once
// an interval (and once more at the end), so that counting a million files
// sends a few reports a second, not a million.
//
// Any thread. The report runs on the thread whose count passed the interval,
// never on two threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace quarnel::runtime {

// The failure text of work that stopped because it was asked to, as the
// page knows it from a closed save dialog.
inline constexpr const char* work_cancelled_text = "CANCELLED";

class WorkProgress {
public:
    // Items done so far, and the items in all when they are known.
    using Report = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

    explicit WorkProgress(Report report = {}, std::chrono::milliseconds interval = default_interval)
        : m_report(std::move(report))
        , m_interval(interval)
    {
    }
    WorkProgress(const WorkProgress&) = delete;
    WorkProgress& operator=(const WorkProgress&) = delete;

    // The items the work holds in all, once it has counted them; reported at once.
    void set_total(std::uint64_t total);
    // `items` more are done; reported when the interval has passed since the last report.
    void add(std::uint64_t items = 1);
    // Reports the count as it stands, whatever the interval.
    void report_now();

    // Asks the work to stop; it looks at cancelled() between its items.
    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

    std::uint64_t done() const { return m_done.load(std::memory_order_relaxed); }
    std::optional<std::uint64_t> total() const;

    // A pause after each item, so that a test can catch the work midway
    // (only the test hooks set one).
    void set_item_pause(std::chrono::microseconds pause) { m_item_pause = pause; }

    static constexpr std::chrono::milliseconds default_interval { 100 };

private:
    void report(bool forced);

    Report m_report;
    std::chrono::milliseconds m_interval;
    std::chrono::microseconds m_item_pause { 0 };
    std::atomic<std::uint64_t> m_done { 0 };
    std::atomic<std::uint64_t> m_total { unknown_total };
    std::atomic<bool> m_cancelled { false };
    // The steady clock's time of the last report; never_reported before the
    // first. Not 0: that clock counts from boot, so on a machine up for less
    // than an interval 0 would read as a report just made.
    std::atomic<std::int64_t> m_last_report_ns { never_reported };
    std::mutex m_reporting; // held while a report runs

    static constexpr std::uint64_t unknown_total = UINT64_MAX;
    static constexpr std::int64_t never_reported = INT64_MIN;
};

} // namespace quarnel::runtime
