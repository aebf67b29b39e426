// The glue of the notes command: opens the backup once and answers its notes
// as the page's JSON. A task row: the body runs on a task runtime worker.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> get_backup_notes(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
