#include "commands/backup_files.h"

#include "backup/files/backup_files.h"
#include "commands/argument_keys.h"

#include <filesystem>

namespace quarnel::commands {

namespace fs = std::filesystem;

Result<Json> bulk_export_backup_files(const CommandArgs& args, CommandContext& context)
{
    auto result = QZ_TRY(backup::files::bulk_export_backup_files(fs::path(args[key::backup_path]),
        args[key::file_ids], fs::path(args[key::output_dir]), context.services.sessions()));
    result.export_path = args[key::output_dir]; // exactly as received
    return to_json(result);
}

Result<Json> list_backup_files(const CommandArgs& args, CommandContext& context)
{
    return to_json(QZ_TRY(backup::files::list_backup_files(
        fs::path(args[key::backup_path]), args[key::query], args[key::offset], context.services.sessions())));
}

// The save dialog is waited for here, on the blocking pool, between the lookup
// and the copy.
Result<Json> export_backup_file(const CommandArgs& args, CommandContext& context)
{
    return Json(QZ_TRY(backup::files::export_backup_file(fs::path(args[key::backup_path]), args[key::file_id],
        context.app->dialogs(), context.services.sessions())));
}

} // namespace quarnel::commands
