// The glue of the integrity audit and its saved report. TaskPool rows: the
// dispatcher runs these bodies on the blocking pool; a panic inside them is
// answered with the command's own text. An audit or a comparison that names a
// run ID reports its progress and can be stopped (analysis_runs.h).
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> audit_backup(const CommandArgs& args, CommandContext& context);
Result<Json> export_backup_audit(const CommandArgs& args, CommandContext& context);
// Stops the audit or comparison of a run ID (a Task row): true when one ran.
Result<Json> cancel_analysis(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
