// The glue of the backups list: local backups, custom and registered folders,
// and the deletion of incomplete backups.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> list_local_backups(const CommandArgs& args, CommandContext& context);
Result<Json> check_custom_backup_path(const CommandArgs& args, CommandContext& context);
Result<Json> register_backup_location(const CommandArgs& args, CommandContext& context);
Result<Json> unregister_backup_location(const CommandArgs& args, CommandContext& context);
Result<Json> get_known_backup_locations(const CommandArgs& args, CommandContext& context);
Result<Json> delete_incomplete_backup(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
