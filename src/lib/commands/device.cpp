/*
 * Answers two device commands through not_available_yet, without asking any device or reading the
 * arguments or context.
 */
#include "lib/commands/commands.h"

#include "lib/commands/unavailable.h"

namespace quarnel::commands {

Result<Json> list_connected_devices(const CommandArgs&, CommandContext&) { return not_available_yet("list_connected_devices"); }

Result<Json> get_wifi_backup_readiness(const CommandArgs&, CommandContext&) { return not_available_yet("get_wifi_backup_readiness"); }

} // namespace quarnel::commands
