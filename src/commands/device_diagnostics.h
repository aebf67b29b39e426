// The glue of the diagnostics relay commands, the process list and the
// battery health report.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> get_device_diagnostics(const CommandArgs& args, CommandContext& context);
Result<Json> restart_device(const CommandArgs& args, CommandContext& context);
Result<Json> shutdown_device(const CommandArgs& args, CommandContext& context);
Result<Json> sleep_device(const CommandArgs& args, CommandContext& context);
Result<Json> get_device_process_list(const CommandArgs& args, CommandContext& context);
Result<Json> get_battery_health_report(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
