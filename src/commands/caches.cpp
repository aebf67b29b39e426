/*
 * Connects the cache commands to housekeeping, which does the work; the bodies only supply the
 * application's log folder, its opener and the unlocked sessions, and turn results into JSON.
 */
#include "commands/caches.h"

#include "housekeeping/cache_categories.h"
#include "housekeeping/diagnostics_bundle.h"

namespace quarnel::commands {

Result<Json> get_storage_breakdown(const CommandArgs&, CommandContext& context)
{
    return to_json(housekeeping::build_storage_breakdown(context.app->log_dir()));
}

Result<Json> clear_app_cache(const CommandArgs&, CommandContext& context)
{
    // The sessions go in with the log folder, so the clearing can take the unlocked backups into
    // account.
    return to_json(
        QZ_TRY(housekeeping::clear_app_cache(context.app->log_dir(), context.services.sessions())));
}

Result<Json> reveal_cache_folder(const CommandArgs&, CommandContext& context)
{
    QZ_TRY_VOID(housekeeping::reveal_cache_folder(context.app->opener()));
    // Opening the folder yields no value, so null alone tells the page that it worked.
    return Json(nullptr);
}

Result<Json> export_diagnostics(const CommandArgs&, CommandContext& context)
{
    return to_json(QZ_TRY(housekeeping::build_diagnostics_bundle(context.app->log_dir())));
}

} // namespace quarnel::commands
