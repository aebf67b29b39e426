// The glue of a connected device's files: the paged listing and the export.
// TaskPool rows: the dispatcher runs these bodies on the blocking pool.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> list_live_files(const CommandArgs& args, CommandContext& context);
Result<Json> export_live_file(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
