// The glue of the capture consents, the network capture and its export.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

// Awaits the user's answer without holding a worker.
void grant_capture_consent(const CommandArgs& args, CommandContext& context, CommandCompletion complete);
Result<Json> revoke_capture_consent(const CommandArgs& args, CommandContext& context);
Result<Json> capture_network_traffic(const CommandArgs& args, CommandContext& context);
Result<Json> export_pcap_file(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
