// The glue of a device's crash reports: the fetch and listing, and one
// report's text. Task rows: device and file work block their own task.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> get_device_crash_reports(const CommandArgs& args, CommandContext& context);
Result<Json> get_crash_report_content(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
