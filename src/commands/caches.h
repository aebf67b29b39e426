// The glue of the cache commands: storage breakdown, clearing, revealing the
// cache folder, and the diagnostics bundle.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> get_storage_breakdown(const CommandArgs& args, CommandContext& context);
Result<Json> clear_app_cache(const CommandArgs& args, CommandContext& context);
Result<Json> reveal_cache_folder(const CommandArgs& args, CommandContext& context);
Result<Json> export_diagnostics(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
