/*
 * Answers the bulk export, list and single export commands for backup files with not_available_yet
 * and the command's name, ignoring arguments and context.
 */
#include "lib/commands/commands.h"

#include "lib/commands/unavailable.h"

namespace quarnel::commands {

Result<Json> bulk_export_backup_files(const CommandArgs&, CommandContext&) { return not_available_yet("bulk_export_backup_files"); }

Result<Json> list_backup_files(const CommandArgs&, CommandContext&) { return not_available_yet("list_backup_files"); }

Result<Json> export_backup_file(const CommandArgs&, CommandContext&) { return not_available_yet("export_backup_file"); }

} // namespace quarnel::commands
