#include "commands/bodies.h"

#include "backup/files/backup_files.h"
#include "runtime/task_runtime.h"

#include <filesystem>

namespace quarnel::commands {

namespace fs = std::filesystem;

Result<Json> bulk_export_backup_files(const CommandArgs& args, CommandContext& context) {
    fs::path backup_folder(args.text("backupPath"));
    const auto& file_ids = args.text_list("fileIds");
    fs::path output_dir(args.text("outputDir"));
    auto result = QZ_TRY(context.runtime.run_blocking(
        [&] { return backup::files::bulk_export_backup_files(backup_folder, file_ids, output_dir); }));
    result.export_path = args.text("outputDir"); // exactly as received
    return to_json(result);
}

Result<Json> list_backup_files(const CommandArgs& args, CommandContext& context) {
    fs::path backup_folder(args.text("backupPath"));
    const std::string& query = args.text("query");
    std::uint32_t offset = args.uint32("offset");
    auto page = QZ_TRY(
        context.runtime.run_blocking([&] { return backup::files::list_backup_files(backup_folder, query, offset); }));
    return to_json(page);
}

// The dialog is waited for on this worker, between the lookup and the copy,
// which run on the blocking pool.
Result<Json> export_backup_file(const CommandArgs& args, CommandContext& context) {
    fs::path backup_folder(args.text("backupPath"));
    auto destination = QZ_TRY(
        backup::files::export_backup_file(backup_folder, args.text("fileId"), context.app->dialogs(), context.runtime));
    return Json(std::move(destination));
}

} // namespace quarnel::commands
