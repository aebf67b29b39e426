// The glue of the contacts commands: the address book of a backup and the
// summary of whom the owner exchanged messages with. Command workers.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> get_backup_contacts(const CommandArgs& args, CommandContext& context);
Result<Json> get_unified_contact_summary(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
