// The glue of the privacy audit report (analysis/privacy/). A Task row: the
// body runs on a task runtime worker, the device query included.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> get_privacy_audit_report(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
