// The shell's updater commands: the check against the configured endpoint,
// and the download, verification and unpacking of the update it found. The
// update of the last successful check is kept for the install; a new check
// replaces it. Progress of a download goes to the page as the event
// "updater-download-progress" with {event: "Started", data: {contentLength}},
// {event: "Progress", data: {chunkLength}} and {event: "Finished"}.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

// null when no update is available, else the offer's version, currentVersion,
// body and date.
Result<Json> updater_check(const CommandArgs& args, CommandContext& context);

// Installs the update of the last check; the page restarts the process after.
// Fails with "No update is pending; check for updates first." or "An update
// cannot be installed while a backup is running." before anything is fetched.
Result<Json> updater_download_and_install(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
