#include "commands/personal_data.h"
#include "commands/record_lists.h"

#include "commands/argument_keys.h"
#include "readers/bookmarks/bookmarks.h"
#include "readers/calendar/calendar_events.h"
#include "readers/calendar/ics_export.h"
#include "readers/reminders/reminders.h"

#include <chrono>
#include <filesystem>

namespace quarnel::commands {

namespace fs = std::filesystem;

namespace {

fs::path backup_folder(const CommandArgs& args)
{
    return fs::path(args[key::backup_path]);
}

} // namespace

Result<Json> get_backup_calendar_events(const CommandArgs& args, CommandContext& context)
{
    return json_list(
        QZ_TRY(readers::calendar::read_calendar_events(backup_folder(args), context.services.sessions())));
}

Result<Json> export_calendar_ics(const CommandArgs& args, CommandContext& context)
{
    using namespace std::chrono;
    auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return Json(QZ_TRY(readers::calendar::export_calendar_ics(
        backup_folder(args), fs::path(args[key::output_file]), now, context.services.sessions())));
}

Result<Json> get_backup_reminders(const CommandArgs& args, CommandContext& context)
{
    return json_list(
        QZ_TRY(readers::reminders::read_backup_reminders(backup_folder(args), context.services.sessions())));
}

Result<Json> get_backup_bookmarks(const CommandArgs& args, CommandContext& context)
{
    return json_list(
        QZ_TRY(readers::bookmarks::read_safari_bookmarks(backup_folder(args), context.services.sessions())));
}

} // namespace quarnel::commands
