// The shell's conversion of a local path into a URL the page's media player
// loads: a URL of the media server (platform/media_server.h).
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

// "plugin:media|url" {path}: for a file of a backup's store
// ("BACKUP/xx/FILEID" in a folder holding a backup index) the readable copy,
// which for an unlocked encrypted backup is the decrypted file in the scratch
// area, never the stored ciphertext; the backup's folder is served from then
// on. Any other path must lie in a folder already served. Fails with "The path
// {} is not absolute", "The media server is not running", "The file {} cannot
// be read from its backup" (a locked backup, a file it does not hold) or the
// media server's own texts.
Result<Json> media_url(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
