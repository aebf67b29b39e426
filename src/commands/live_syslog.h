// The glue of the live system log.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> start_live_syslog(const CommandArgs& args, CommandContext& context);
Result<Json> stop_live_syslog(const CommandArgs& args, CommandContext& context);
Result<Json> get_live_syslog_buffer(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
