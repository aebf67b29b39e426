/*
 * Hands the page's calls on to the direct backup driver and turns what comes back into JSON.
 * Start, cancel and status meet in one shared object, services.direct_backup(), so a cancel or a
 * status call looks at the same state a start works with. The folder choice touches none of that
 * state and answers a path or null.
 */
#include "commands/direct_backup.h"

#include "backup/direct/active_backup_status.h"
#include "backup/direct/backup_driver.h"
#include "commands/argument_keys.h"
#include "core/interface_language.h"
#include "core/utf8.h"

namespace quarnel::commands {

Result<Json> start_direct_backup(const CommandArgs& args, CommandContext& context)
{
    try {
        // A coded failure of the driver leaves through QZ_TRY as a plain result; only a thrown
        // exception reaches the catch below.
        auto started = QZ_TRY(backup::direct::run_direct_backup(context.app, context.services.direct_backup(),
            context.services.pairing(), args[key::target_dir], args[key::udid_if_any]));
        return Json(std::move(started));
    } catch (const std::exception& failure) {
        // A panic or a thread that could not be started ends the start, not the application.
        return fail(ErrorCode::BackupSpawnFailed, failure.what());
    }
}

Result<Json> cancel_direct_backup(const CommandArgs&, CommandContext& context)
{
    QZ_TRY_VOID(backup::direct::cancel_direct_backup(context.services.direct_backup()));
    return Json("stopping");
}

Result<Json> get_active_backup_status(const CommandArgs&, CommandContext& context)
{
    return backup::direct::to_json(backup::direct::active_backup_snapshot(context.services.direct_backup()));
}

Result<Json> pick_backup_directory(const CommandArgs& args, CommandContext& context)
{
    constexpr core::DialogText title { .english = "iPhone Backup Destination",
        .turkish = "iPhone Yedek Hedefi",
        .unnamed = "iPhone Backup Destination" };
    // The same value picks the title and the buttons, so both follow one language.
    const auto& language = args[key::language];
    auto chosen = context.app->dialogs().pick_folder(
        { .title = title.in(language), .buttons = platform::folder_buttons(language) });
    if (!chosen) return Json(nullptr);
    return Json(core::path_to_utf8_lossy(*chosen));
}

} // namespace quarnel::commands
