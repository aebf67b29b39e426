// The glue of the device list and the Wi-Fi readiness of a device.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> list_connected_devices(const CommandArgs& args, CommandContext& context);
Result<Json> get_wifi_backup_readiness(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
