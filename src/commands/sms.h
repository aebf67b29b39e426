// The glue of the Messages commands: the conversation list and the messages
// of one conversation of a backup. Command workers.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> list_sms_conversations(const CommandArgs& args, CommandContext& context);
Result<Json> get_sms_messages(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
