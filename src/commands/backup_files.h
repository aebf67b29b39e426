// The glue of a backup's files: the paged listing and the exports. TaskPool
// rows: the dispatcher runs these bodies on the blocking pool.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> bulk_export_backup_files(const CommandArgs& args, CommandContext& context);
Result<Json> list_backup_files(const CommandArgs& args, CommandContext& context);
Result<Json> export_backup_file(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
