// The glue of the commands that read a backup's apps (readers/apps/). Task
// rows: the bodies run on a task runtime worker.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> get_backup_apps(const CommandArgs& args, CommandContext& context);
Result<Json> get_app_sandbox_files(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
