// The glue of the Instagram commands: both read the data download the user
// picked (no backup) through readers/instagram/ and answer the page's JSON.
// Task rows: the bodies run on a task runtime worker.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> list_instagram_chats(const CommandArgs& args, CommandContext& context);
Result<Json> get_instagram_thread_messages(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
