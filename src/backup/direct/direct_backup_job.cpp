#include "backup/direct/direct_backup_job.h"

namespace quarnel::backup::direct {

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

} // namespace quarnel::backup::direct
