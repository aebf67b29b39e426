// The glue of the page's small commands of the window and of files: printing,
// the log folder, saving a text, the default export folder.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> print_current_window(const CommandArgs& args, CommandContext& context);
Result<Json> open_log_folder(const CommandArgs& args, CommandContext& context);
Result<Json> save_text_file_native(const CommandArgs& args, CommandContext& context);
Result<Json> get_default_export_dir(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
