/*
 * Answers the page's questions about disks, the file manager and raw backups through
 * backup::catalog, backup::raw and housekeeping, and wraps what comes back as JSON. The bodies
 * keep nothing themselves; what they share are the services behind the context: the direct backup,
 * the unlocked sessions and the cache of opened backups. Pruning and raw deletion change a folder
 * on disk, so both first make that cache forget it.
 */
#include "commands/backup_volumes.h"

#include "backup/catalog/finder_access.h"
#include "backup/catalog/live_backup_status.h"
#include "backup/catalog/mounted_volumes.h"
#include "backup/format/opened_backup_cache.h"
#include "backup/raw/extracted_archive.h"
#include "backup/raw/prune_raw_backup.h"
#include "backup/raw/raw_backups.h"
#include "commands/argument_keys.h"
#include "housekeeping/diagnostics_bundle.h"

namespace quarnel::commands {

Result<Json> check_full_disk_access(const CommandArgs&, CommandContext&)
{
    return to_json(housekeeping::probe_full_disk_access());
}

Result<Json> open_full_disk_access_settings(const CommandArgs&, CommandContext&)
{
    QZ_TRY_VOID(backup::catalog::open_full_disk_access_settings());
    return Json(nullptr);
}

Result<Json> open_finder_for_device(const CommandArgs&, CommandContext& context)
{
    return Json(QZ_TRY(backup::catalog::open_finder_for_device(context.app->opener())));
}

Result<Json> get_live_backup_status(const CommandArgs& args, CommandContext&)
{
    return to_json(backup::catalog::get_live_backup_status(args[key::udid_if_any]));
}

Result<Json> list_mounted_volumes(const CommandArgs&, CommandContext&)
{
    Json list = Json::array();
    for (const auto& volume : backup::catalog::list_mounted_volumes())
        list.push_back(to_json(volume));
    return list;
}

Result<Json> prune_raw_backup(const CommandArgs& args, CommandContext& context)
{
    // A kept opening describes the folder as it was before pruning. Forgetting it first makes a
    // later read open what pruning has left.
    context.services.opened_backups().forget(std::filesystem::path(args[key::backup_path]));
    return Json(QZ_TRY(backup::raw::prune_raw_backup(
        context.services.sessions(), context.services.direct_backup(), args[key::backup_path])));
}

Result<Json> read_extracted_archive_manifest(const CommandArgs& args, CommandContext&)
{
    auto manifest = QZ_TRY(backup::raw::read_extracted_archive_manifest(args[key::source_backup_path]));
    // No manifest is an answer and not a failure: the page gets null here, while a failed read has
    // already returned on the line above.
    if (!manifest) return Json(nullptr);
    return to_json(*manifest);
}

Result<Json> list_raw_backup_candidates(const CommandArgs&, CommandContext& context)
{
    Json list = Json::array();
    for (const auto& candidate : backup::raw::list_raw_backup_candidates(context.services.direct_backup()))
        list.push_back(to_json(candidate));
    return list;
}

Result<Json> delete_raw_backup_folder(const CommandArgs& args, CommandContext& context)
{
    // The folder arrives as key::path, where pruning takes key::backup_path. Both keys must lead
    // to the same step: forget first, then touch the files.
    context.services.opened_backups().forget(std::filesystem::path(args[key::path]));
    return Json(
        QZ_TRY(backup::raw::delete_raw_backup_folder(context.services.direct_backup(), args[key::path])));
}

} // namespace quarnel::commands
