// The glue of the personal-data commands of a backup: calendar events and
// their ICS export, reminders, Safari bookmarks. Task rows: each body reads
// on a task runtime worker.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> get_backup_calendar_events(const CommandArgs& args, CommandContext& context);
Result<Json> export_calendar_ics(const CommandArgs& args, CommandContext& context);
Result<Json> get_backup_reminders(const CommandArgs& args, CommandContext& context);
Result<Json> get_backup_bookmarks(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
