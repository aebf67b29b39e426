// The glue of the dashboard's device picture: the wallpaper with its facts,
// and the user's own picture. Task rows: device, file and socket work block
// their own task.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> get_device_wallpaper(const CommandArgs& args, CommandContext& context);
Result<Json> get_device_wallpaper_info(const CommandArgs& args, CommandContext& context);
Result<Json> set_device_wallpaper(const CommandArgs& args, CommandContext& context);
Result<Json> remove_device_wallpaper(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
