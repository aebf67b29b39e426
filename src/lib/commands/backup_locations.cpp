/*
 * Answers the commands on backup locations without doing any work of its own. Each function
 * ignores its arguments and context, passes its own name to not_available_yet and returns that
 * result as it comes. The functions share no state and can be called in any order.
 */
#include "lib/commands/commands.h"

#include "lib/commands/unavailable.h"

namespace quarnel::commands {

Result<Json> list_local_backups(const CommandArgs&, CommandContext&) { return not_available_yet("list_local_backups"); }

Result<Json> check_custom_backup_path(const CommandArgs&, CommandContext&) { return not_available_yet("check_custom_backup_path"); }

Result<Json> register_backup_location(const CommandArgs&, CommandContext&) { return not_available_yet("register_backup_location"); }

Result<Json> unregister_backup_location(const CommandArgs&, CommandContext&) { return not_available_yet("unregister_backup_location"); }

Result<Json> get_known_backup_locations(const CommandArgs&, CommandContext&) { return not_available_yet("get_known_backup_locations"); }

Result<Json> delete_incomplete_backup(const CommandArgs&, CommandContext&) { return not_available_yet("delete_incomplete_backup"); }

} // namespace quarnel::commands
