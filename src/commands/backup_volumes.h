// The glue of volumes, the file manager, the live backup status, raw backups,
// pruning and extracted archives.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> check_full_disk_access(const CommandArgs& args, CommandContext& context);
Result<Json> open_full_disk_access_settings(const CommandArgs& args, CommandContext& context);
Result<Json> open_finder_for_device(const CommandArgs& args, CommandContext& context);
Result<Json> get_live_backup_status(const CommandArgs& args, CommandContext& context);
Result<Json> list_mounted_volumes(const CommandArgs& args, CommandContext& context);
Result<Json> prune_raw_backup(const CommandArgs& args, CommandContext& context);
Result<Json> read_extracted_archive_manifest(const CommandArgs& args, CommandContext& context);
Result<Json> list_raw_backup_candidates(const CommandArgs& args, CommandContext& context);
Result<Json> delete_raw_backup_folder(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
