// The glue of the read diagnostics of the Messages database, the address
// book and the WhatsApp chat store. Command workers.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> get_sms_read_diagnostics(const CommandArgs& args, CommandContext& context);
Result<Json> get_contacts_read_diagnostics(const CommandArgs& args, CommandContext& context);
Result<Json> get_whatsapp_read_diagnostics(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
