// The glue of the direct backup's commands: start, cancel, status and the
// choice of the destination folder.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

// "backup started" or "attached to running backup"; the driver's coded
// failures; KQZ::BACKUP_SPAWN_FAILED::{why} when the start itself breaks down.
// Blocking pool.
Result<Json> start_direct_backup(const CommandArgs& args, CommandContext& context);
// "stopping", or KQZ::NO_ACTIVE_BACKUP:: when no job is recorded.
Result<Json> cancel_direct_backup(const CommandArgs& args, CommandContext& context);
// The ActiveBackupStatus record; never fails.
Result<Json> get_active_backup_status(const CommandArgs& args, CommandContext& context);
// The folder chosen in "iPhone Backup Destination" ("iPhone Yedek Hedefi"
// when `language` is Turkish), or null when the user closed the chooser;
// nothing is created or checked here.
Result<Json> pick_backup_directory(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
