/*
 * Keeps the running analyses by id so that they can be cancelled from elsewhere, and reports their
 * progress as app events. watch_analysis_run builds the progress object and enters it; the
 * returned Entry takes the run out again when destroyed. One mutex guards both the runs and the
 * ids cancelled before their run began.
 */
#include "commands/analysis_runs.h"

#include "commands/command_table.h"
#include "core/json.h"
#include "platform/paths.h"

#include <algorithm>
#include <charconv>

namespace quarnel::commands {

AnalysisRuns::Entry::~Entry()
{
    if (m_runs) m_runs->leave(m_id, m_progress);
}

std::unique_ptr<AnalysisRuns::Entry> AnalysisRuns::enter(
    std::string id, std::shared_ptr<runtime::WorkProgress> progress)
{
    std::lock_guard lock(m_mutex);
    // The cancel overtook the start: the run is entered already cancelled, and the id is used up.
    auto early = std::find(m_early_stops.begin(), m_early_stops.end(), id);
    if (early != m_early_stops.end()) {
        m_early_stops.erase(early);
        progress->cancel();
    }
    const runtime::WorkProgress* entered = progress.get();
    // Reusing an id replaces the earlier run, which can then no longer be cancelled by id.
    m_runs[id] = std::move(progress);
    return std::make_unique<Entry>(this, std::move(id), entered);
}

bool AnalysisRuns::cancel(std::string_view id)
{
    std::lock_guard lock(m_mutex);
    auto run = m_runs.find(id);
    if (run != m_runs.end()) {
        run->second->cancel();
        return true;
    }
    // Remembered once per id; when the list is full the oldest is dropped. The result is false
    // although a later run with this id will be stopped.
    if (std::find(m_early_stops.begin(), m_early_stops.end(), id) == m_early_stops.end()) {
        if (m_early_stops.size() == kept_early_stops) m_early_stops.pop_front();
        m_early_stops.emplace_back(id);
    }
    return false;
}

std::size_t AnalysisRuns::running() const
{
    std::lock_guard lock(m_mutex);
    return m_runs.size();
}

void AnalysisRuns::leave(const std::string& id, const runtime::WorkProgress* progress)
{
    std::lock_guard lock(m_mutex);
    auto run = m_runs.find(id);
    // The pointer is compared so that an older Entry does not remove a newer run under the same
    // id.
    if (run != m_runs.end() && run->second.get() == progress) m_runs.erase(run);
}

WatchedRun watch_analysis_run(const std::optional<std::string>& run_id, CommandContext& context)
{
    // Without an id the run is not entered and sends no progress events.
    if (!run_id) return {};
    // Captures copies of the app pointer and the id, as the callback outlives this call.
    auto report = [app = context.app, id = *run_id](std::uint64_t done, std::optional<std::uint64_t> total) {
        Json payload = Json::object();
        payload["runId"] = id;
        payload["checkedFiles"] = done;
        payload["totalFiles"] = total ? Json(*total) : Json(nullptr);
        app->emit(analysis_progress_event, payload);
    };
    auto progress = std::make_shared<runtime::WorkProgress>(std::move(report));
#if QUARNEL_TEST_HOOKS
    // A test that stops a run midway paces it with a pause per file.
    if (auto pause = platform::env_value("QUARNEL_TEST_ANALYSIS_FILE_PAUSE_US")) {
        // Stays 0 when the text is not a number.
        unsigned microseconds = 0;
        std::from_chars(pause->data(), pause->data() + pause->size(), microseconds);
        progress->set_item_pause(std::chrono::microseconds(microseconds));
    }
#endif
    auto entry = context.services.analysis_runs().enter(*run_id, progress);
    return WatchedRun { std::move(progress), std::move(entry) };
}

} // namespace quarnel::commands
