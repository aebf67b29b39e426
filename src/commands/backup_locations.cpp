#include "commands/bodies.h"

#include "backup/catalog/backup_discovery.h"
#include "backup/catalog/backup_locations.h"
#include "backup/catalog/custom_backup.h"
#include "backup/deletion/incomplete_backups.h"
#include "core/utf8.h"

namespace quarnel::commands {

Result<Json> list_local_backups(const CommandArgs&, CommandContext&) {
    Json list = Json::array();
    for (const auto& summary : backup::list_local_backups()) list.push_back(backup::to_json(summary));
    return list;
}

Result<Json> check_custom_backup_path(const CommandArgs& args, CommandContext&) {
    auto summary = QZ_TRY(backup::check_custom_backup_path(args.text("customPath")));
    return backup::to_json(summary);
}

Result<Json> register_backup_location(const CommandArgs& args, CommandContext&) {
    QZ_TRY_VOID(backup::append_backup_location(args.text("path")));
    return Json(nullptr);
}

Result<Json> unregister_backup_location(const CommandArgs& args, CommandContext&) {
    QZ_TRY_VOID(backup::unregister_backup_location(args.text("path")));
    return Json(nullptr);
}

Result<Json> get_known_backup_locations(const CommandArgs&, CommandContext&) {
    Json list = Json::array();
    for (const auto& location : backup::read_backup_locations()) list.push_back(path_to_utf8_lossy(location));
    return list;
}

Result<Json> delete_incomplete_backup(const CommandArgs& args, CommandContext&) {
    QZ_TRY_VOID(backup::delete_incomplete_backup(args.text("backupPath")));
    return Json(nullptr);
}

} // namespace quarnel::commands
