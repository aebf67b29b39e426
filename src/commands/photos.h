// The glue of the photo commands: the camera-roll listings of a backup and of
// a connected device, and the export to a folder. TaskPool rows: the
// dispatcher runs these bodies on the blocking pool.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> get_backup_photos(const CommandArgs& args, CommandContext& context);
Result<Json> get_device_photos(const CommandArgs& args, CommandContext& context);
Result<Json> export_photos_to_disk(const CommandArgs& args, CommandContext& context);
Result<Json> get_photo_thumbnail(const CommandArgs& args, CommandContext& context);
Result<Json> get_photo_intelligence_report(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
