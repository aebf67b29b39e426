#include "commands/direct_backup.h"

#include "backup/direct/direct_backup_job.h"

namespace quarnel::commands {

// No backup can start in this build, so the slot only ever answers that none runs.
Result<Json> cancel_direct_backup(const CommandArgs&, CommandContext& context)
{
    if (!backup::direct::active_backup_target_dir()) return fail(ErrorCode::NoActiveBackup, "");
    return not_available_yet(context.command);
}

} // namespace quarnel::commands
