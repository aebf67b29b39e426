#include "backup/direct/direct_backup_job.h"

#include <csignal>

namespace quarnel::backup::direct {

namespace {

std::atomic<std::uint64_t> s_current_generation { 0 };

} // namespace

ActiveJobSlot& active_job()
{
    static ActiveJobSlot* slot = new ActiveJobSlot();
    return *slot;
}

std::optional<std::string> active_backup_target_dir()
{
    auto& slot = active_job();
    auto guard = slot.mutex.lock();
    if (!slot.job) return std::nullopt;
    return slot.job->target_dir;
}

std::uint64_t current_generation()
{
    return s_current_generation.load();
}

ProgressCounters& progress_counters()
{
    static ProgressCounters* counters = new ProgressCounters();
    return *counters;
}

std::uint64_t register_job(ActiveJobSlot& slot, const core::PoisonMutex::Guard&, DirectBackupJob job)
{
    job.generation = s_current_generation.fetch_add(1) + 1;
    std::uint64_t generation = job.generation;
    slot.job = std::move(job);
    auto& counters = progress_counters();
    counters.bytes.store(0);
    counters.files.store(0);
    counters.percent_x100.store(0);
    return generation;
}

void clear_job_of_generation(std::uint64_t generation)
{
    auto& slot = active_job();
    auto guard = slot.mutex.lock();
    if (slot.job && slot.job->generation == generation) slot.job.reset();
}

bool stop_job_of_generation(std::uint64_t generation)
{
    auto& slot = active_job();
    auto guard = slot.mutex.lock();
    if (!slot.job || slot.job->generation != generation) return false;
    if (slot.job->control) slot.job->control->cancel_requested.store(true, std::memory_order_release);
    if (slot.job->engine) slot.job->engine->send_signal(SIGTERM);
    return true;
}

} // namespace quarnel::backup::direct
