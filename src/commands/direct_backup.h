// The glue of the direct backup, as far as this build has one.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> cancel_direct_backup(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
