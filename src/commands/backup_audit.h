// The glue of the integrity audit and its saved report. TaskPool rows: the
// dispatcher runs these bodies on the blocking pool; a panic inside them is
// answered with the command's own text.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> audit_backup(const CommandArgs& args, CommandContext& context);
Result<Json> export_backup_audit(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
