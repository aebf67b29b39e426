/*
 * Each function here works on the one job slot: three lock its mutex themselves, while
 * `register_job` relies on its caller's guard.
 */
#include "backup/direct/direct_backup_job.h"

#include <csignal>

namespace quarnel::backup::direct {

std::optional<std::string> active_backup_target_dir(DirectBackupState& state)
{
    auto guard = state.slot.mutex.lock();
    // The engine is not probed, so a stale record still yields its folder until it is cleared or
    // replaced.
    if (!state.slot.job) return std::nullopt;
    return state.slot.job->target_dir;
}

std::uint64_t register_job(DirectBackupState& state, const core::PoisonMutex::Guard&, DirectBackupJob job)
{
    // `fetch_add` returns the old value, so the first job gets 1 and 0 never names a job.
    job.generation = state.generation.fetch_add(1) + 1;
    std::uint64_t generation = job.generation;
    state.slot.job = std::move(job);
    state.progress.bytes.store(0);
    state.progress.files.store(0);
    state.progress.percent_x100.store(0);
    return generation;
}

void clear_job_of_generation(DirectBackupState& state, std::uint64_t generation)
{
    auto guard = state.slot.mutex.lock();
    if (state.slot.job && state.slot.job->generation == generation) state.slot.job.reset();
}

bool stop_job_of_generation(DirectBackupState& state, std::uint64_t generation)
{
    auto& slot = state.slot;
    auto guard = slot.mutex.lock();
    if (!slot.job || slot.job->generation != generation) return false;
    // Set before the signal, so that a waiter woken by the engine's end already finds the cancel
    // recorded.
    if (slot.job->control) slot.job->control->cancel_requested.store(true, std::memory_order_release);
    if (slot.job->engine) slot.job->engine->send_signal(SIGTERM);
    return true;
}

} // namespace quarnel::backup::direct
