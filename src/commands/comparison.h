// The glue of the backup comparison. A TaskPool row: the dispatcher runs the
// body on the blocking pool, where the comparison reads both backups.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> compare_backups(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
