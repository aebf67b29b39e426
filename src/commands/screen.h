// The glue of the screen view: the tools at hand, a screenshot, the display
// details and mirroring. TaskPool rows (but the capabilities): the tools run
// on the blocking pool.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> get_screen_capabilities(const CommandArgs& args, CommandContext& context);
Result<Json> capture_device_screen(const CommandArgs& args, CommandContext& context);
Result<Json> get_device_display_info(const CommandArgs& args, CommandContext& context);
Result<Json> open_device_screen_mirror(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
