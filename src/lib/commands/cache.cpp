/*
 * Answers the storage, cache and diagnostics commands straight from not_available_yet, each with
 * its own name. Arguments and context go unread, and nothing on disk is measured, cleared or
 * written.
 */
#include "lib/commands/commands.h"

#include "lib/commands/unavailable.h"

namespace quarnel::commands {

Result<Json> get_storage_breakdown(const CommandArgs&, CommandContext&) { return not_available_yet("get_storage_breakdown"); }

Result<Json> clear_app_cache(const CommandArgs&, CommandContext&) { return not_available_yet("clear_app_cache"); }

Result<Json> reveal_cache_folder(const CommandArgs&, CommandContext&) { return not_available_yet("reveal_cache_folder"); }

Result<Json> export_diagnostics(const CommandArgs&, CommandContext&) { return not_available_yet("export_diagnostics"); }

} // namespace quarnel::commands
