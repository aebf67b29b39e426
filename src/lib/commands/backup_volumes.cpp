/*
 * Answers the commands on disk access, mounted volumes and raw backups by returning what
 * not_available_yet gives for the command's name. No function here reads a folder, opens a window
 * or deletes anything, and the arguments are not even checked. The string repeats the function's
 * name by hand, so a renamed function needs its string changed too. No state is shared between the
 * calls.
 */
#include "lib/commands/commands.h"

#include "lib/commands/unavailable.h"

namespace quarnel::commands {

Result<Json> check_full_disk_access(const CommandArgs&, CommandContext&) { return not_available_yet("check_full_disk_access"); }

Result<Json> open_full_disk_access_settings(const CommandArgs&, CommandContext&) { return not_available_yet("open_full_disk_access_settings"); }

Result<Json> open_finder_for_device(const CommandArgs&, CommandContext&) { return not_available_yet("open_finder_for_device"); }

Result<Json> get_live_backup_status(const CommandArgs&, CommandContext&) { return not_available_yet("get_live_backup_status"); }

Result<Json> list_mounted_volumes(const CommandArgs&, CommandContext&) { return not_available_yet("list_mounted_volumes"); }

Result<Json> prune_raw_backup(const CommandArgs&, CommandContext&) { return not_available_yet("prune_raw_backup"); }

Result<Json> read_extracted_archive_manifest(const CommandArgs&, CommandContext&) { return not_available_yet("read_extracted_archive_manifest"); }

Result<Json> list_raw_backup_candidates(const CommandArgs&, CommandContext&) { return not_available_yet("list_raw_backup_candidates"); }

Result<Json> delete_raw_backup_folder(const CommandArgs&, CommandContext&) { return not_available_yet("delete_raw_backup_folder"); }

} // namespace quarnel::commands
