/*
 * Answers the live file commands through not_available_yet, each under its own name, with
 * arguments and context unread.
 */
#include "lib/commands/commands.h"

#include "lib/commands/unavailable.h"

namespace quarnel::commands {

Result<Json> list_live_files(const CommandArgs&, CommandContext&) { return not_available_yet("list_live_files"); }

Result<Json> export_live_file(const CommandArgs&, CommandContext&) { return not_available_yet("export_live_file"); }

} // namespace quarnel::commands
