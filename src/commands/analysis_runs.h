// The audits and comparisons running now that the page may stop: each call
// that names a run ID is entered under it for as long as it runs, with the
// progress it reports through. A stop that arrives before its run has begun
// (the page may ask at once) is kept for it, a few of them at most.
//
// A stopped run fails with runtime::work_cancelled_text.
//
// Guarded by its own mutex, held only for lookups and changes. Any thread.
#pragma once

#include "runtime/work_progress.h"

#include <optional>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quarnel::commands {

class AnalysisRuns {
public:
    // The run's place in the table; leaves it when destroyed.
    class Entry {
    public:
        Entry(AnalysisRuns* runs, std::string id, const runtime::WorkProgress* progress)
            : m_runs(runs)
            , m_id(std::move(id))
            , m_progress(progress)
        {
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry();

    private:
        AnalysisRuns* m_runs;
        std::string m_id;
        const runtime::WorkProgress* m_progress;
    };

    // Enters `progress` under `id` (a run already there under the same ID is
    // replaced); cancelled at once when a stop for `id` came first.
    std::unique_ptr<Entry> enter(std::string id, std::shared_ptr<runtime::WorkProgress> progress);

    // Stops the run `id`. False when no such run is running (the stop is then
    // kept for a run of that ID about to begin).
    bool cancel(std::string_view id);

    std::size_t running() const;

    static constexpr std::size_t kept_early_stops = 16;

private:
    // Removes `id` while it still names `progress` (not a run that replaced it).
    void leave(const std::string& id, const runtime::WorkProgress* progress);

    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<runtime::WorkProgress>, std::less<>> m_runs; // guarded by m_mutex
    std::deque<std::string> m_early_stops; // guarded by m_mutex
};

struct CommandContext;

// The event that tells the page how far a run has got: {runId, checkedFiles,
// totalFiles (null until counted)}.
inline constexpr std::string_view analysis_progress_event = "analysis-progress";

// A call's run as the page watches it: its progress, reported as
// analysis_progress_event, and its entry among the runs that can be stopped.
// Without a run ID there is no progress and nothing to stop.
struct WatchedRun {
    std::shared_ptr<runtime::WorkProgress> progress;
    std::unique_ptr<AnalysisRuns::Entry> entry;
};

WatchedRun watch_analysis_run(const std::optional<std::string>& run_id, CommandContext& context);

} // namespace quarnel::commands
