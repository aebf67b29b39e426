#include "commands/backup_files.h"

#include "backup/files/backup_files.h"
#include "commands/argument_keys.h"

#include <filesystem>

namespace quarnel::commands {

namespace fs = std::filesystem;

namespace {

// What the listing and the single export put in front of the opening's failure.
constexpr std::string_view index_failure = "Yedek indeksi okunamadı / Could not read backup index: ";

} // namespace

// The output folder is made before the backup is opened: a backup that does
// not open still leaves the folder the user asked for.
Result<Json> bulk_export_backup_files(const CommandArgs& args, CommandContext& context)
{
    fs::path output_dir(args[key::output_dir]);
    QZ_TRY_VOID(backup::files::make_output_folder(output_dir));
    auto backup = QZ_TRY(with_prefix(context.opened_backup(), "Failed to read backup index (Manifest.db): "));
    auto result = QZ_TRY(backup::files::bulk_export_backup_files(*backup, args[key::file_ids], output_dir));
    result.export_path = args[key::output_dir]; // exactly as received
    return to_json(result);
}

Result<Json> list_backup_files(const CommandArgs& args, CommandContext& context)
{
    auto backup = QZ_TRY(with_prefix(context.opened_backup(), index_failure));
    return to_json(QZ_TRY(backup::files::list_backup_files(
        *backup, args[key::query], args[key::offset], context.services.listing_orders())));
}

// The save dialog is waited for here, on the blocking pool, between the lookup
// and the copy.
Result<Json> export_backup_file(const CommandArgs& args, CommandContext& context)
{
    auto backup = QZ_TRY(with_prefix(context.opened_backup(), index_failure));
    return Json(QZ_TRY(backup::files::export_backup_file(
        *backup, args[key::file_id], context.app->dialogs(), args[key::language])));
}

} // namespace quarnel::commands
