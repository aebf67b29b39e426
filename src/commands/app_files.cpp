/*
 * Each body hands its work to the application or to housekeeping, lets a failure end the call
 * through QZ_TRY, and answers null when there is nothing to tell or a path as UTF-8 text.
 */
#include "commands/app_files.h"

#include "commands/argument_keys.h"
#include "core/utf8.h"
#include "housekeeping/small_file_commands.h"

namespace quarnel::commands {

Result<Json> print_current_window(const CommandArgs&, CommandContext& context)
{
    if (!context.app) return fail("the current web view is not a window's web view");
    QZ_TRY_VOID(context.app->print_current_window());
    return Json(nullptr);
}

Result<Json> open_log_folder(const CommandArgs&, CommandContext& context)
{
    QZ_TRY_VOID(housekeeping::open_log_folder(context.app->log_dir(), context.app->opener()));
    return Json(nullptr);
}

Result<Json> save_text_file_native(const CommandArgs& args, CommandContext& context)
{
    auto saved = QZ_TRY(housekeeping::save_text_file(
        context.app->dialogs(), args[key::suggested_name], args[key::content], args[key::language]));
    // An empty result is no failure: it is answered as null, so the page can tell it from an
    // error.
    if (!saved) return Json(nullptr);
    return Json(core::path_to_utf8_lossy(*saved));
}

Result<Json> get_default_export_dir(const CommandArgs&, CommandContext&)
{
    return Json(core::path_to_utf8_lossy(housekeeping::default_export_dir()));
}

} // namespace quarnel::commands
