// The shell's own commands ("plugin:..."): the application's identity, the
// opener, process control, the page's log and the updater. The page-call
// router reaches them only after the grant allowed the call; they act through
// the request's ShellCall (context.shell), which it always sets.
#pragma once

#include "commands/command_table.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::commands {

// True when the URL matches one of the opener's patterns ("https://*": '*'
// matches anything); the scheme is compared without regard to case.
bool url_in_opener_scope(const std::vector<std::string>& scope, std::string_view url);

Result<Json> app_version(const CommandArgs& args, CommandContext& context);
Result<Json> app_name(const CommandArgs& args, CommandContext& context);
Result<Json> app_identifier(const CommandArgs& args, CommandContext& context);
Result<Json> open_url(const CommandArgs& args, CommandContext& context);
Result<Json> reveal_item_in_dir(const CommandArgs& args, CommandContext& context);
Result<Json> open_path(const CommandArgs& args, CommandContext& context);
Result<Json> restart(const CommandArgs& args, CommandContext& context);
Result<Json> exit_process(const CommandArgs& args, CommandContext& context);
Result<Json> page_log(const CommandArgs& args, CommandContext& context);
Result<Json> updater_not_available(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
