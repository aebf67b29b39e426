/*
 * Turns the page's calls about the list of backups into calls of backup::catalog and
 * backup::deletion, and their results into JSON. The bodies hold no state of their own, and a
 * failure below travels up through QZ_TRY. Commands that only change something answer null, and
 * the two listings answer an array. Deletion also involves the shared cache of opened backups,
 * which has to let go of the folder first.
 */
#include "commands/backup_locations.h"

#include "backup/catalog/backup_discovery.h"
#include "backup/catalog/backup_locations.h"
#include "backup/catalog/custom_backup.h"
#include "backup/deletion/incomplete_backups.h"
#include "backup/format/opened_backup_cache.h"
#include "commands/argument_keys.h"
#include "core/path_handle.h"

namespace quarnel::commands {

Result<Json> list_local_backups(const CommandArgs&, CommandContext&)
{
    // Starts as an array, so that a machine without backups answers [] and not null.
    Json list = Json::array();
    for (const auto& summary : backup::catalog::list_local_backups())
        list.push_back(to_json(summary));
    return list;
}

Result<Json> check_custom_backup_path(const CommandArgs& args, CommandContext&)
{
    auto summary = QZ_TRY(backup::catalog::check_custom_backup_path(args[key::custom_path]));
    return to_json(summary);
}

Result<Json> register_backup_location(const CommandArgs& args, CommandContext&)
{
    QZ_TRY_VOID(backup::catalog::append_backup_location(args[key::path]));
    return Json(nullptr);
}

Result<Json> unregister_backup_location(const CommandArgs& args, CommandContext&)
{
    QZ_TRY_VOID(backup::catalog::unregister_backup_location(args[key::path]));
    return Json(nullptr);
}

Result<Json> get_known_backup_locations(const CommandArgs&, CommandContext&)
{
    Json list = Json::array();
    for (const auto& location : backup::catalog::read_backup_locations())
        list.push_back(core::handle_of(location));
    return list;
}

Result<Json> delete_incomplete_backup(const CommandArgs& args, CommandContext& context)
{
    // Comes before the deletion, so that no kept opening of this folder outlives its files. The
    // order costs little when the deletion fails: the next reader has to open the backup again.
    context.services.opened_backups().forget(std::filesystem::path(args[key::backup_path]));
    QZ_TRY_VOID(
        backup::deletion::delete_incomplete_backup(context.services.direct_backup(), args[key::backup_path]));
    return Json(nullptr);
}

} // namespace quarnel::commands
