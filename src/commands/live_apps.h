// The glue of a connected device's apps: the listing and the removal through
// the installation proxy. Task rows: the device reads block their own task.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> get_live_apps(const CommandArgs& args, CommandContext& context);
Result<Json> uninstall_live_app(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
