// The glue of the WhatsApp commands: each opens the backup once, reads or
// exports through readers/whatsapp/ and answers the page's JSON. Task rows:
// the bodies run on a task runtime worker (the database copy waits there for
// its save dialog).
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> get_available_whatsapp_accounts(const CommandArgs& args, CommandContext& context);
Result<Json> get_whatsapp_chats(const CommandArgs& args, CommandContext& context);
Result<Json> get_whatsapp_messages(const CommandArgs& args, CommandContext& context);
Result<Json> get_whatsapp_media(const CommandArgs& args, CommandContext& context);
Result<Json> export_whatsapp_csv(const CommandArgs& args, CommandContext& context);
Result<Json> export_whatsapp_json(const CommandArgs& args, CommandContext& context);
Result<Json> export_whatsapp_leads(const CommandArgs& args, CommandContext& context);
Result<Json> export_whatsapp_database(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
