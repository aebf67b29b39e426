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

// A backup that does not open says so after the reader's own words.
Result<Json> get_backup_calendar_events(const CommandArgs&, CommandContext& context)
{
    auto backup
        = QZ_TRY(with_prefix(context.opened_backup(), readers::calendar::calendar_open_failure, "calendar"));
    return json_list(QZ_TRY(readers::calendar::read_calendar_events(*backup)));
}

Result<Json> export_calendar_ics(const CommandArgs& args, CommandContext& context)
{
    using namespace std::chrono;
    auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    auto backup
        = QZ_TRY(with_prefix(context.opened_backup(), readers::calendar::calendar_open_failure, "calendar"));
    return Json(
        QZ_TRY(readers::calendar::export_calendar_ics(*backup, fs::path(args[key::output_file]), now)));
}

// A folder without an index has no reminders and is not opened; one that
// does not open answers the opening's text.
Result<Json> get_backup_reminders(const CommandArgs& args, CommandContext& context)
{
    if (!readers::reminders::has_backup_index(fs::path(args[key::backup_path])))
        return json_list(std::vector<readers::reminders::BackupReminder>());
    return json_list(QZ_TRY(readers::reminders::read_backup_reminders(*QZ_TRY(context.opened_backup()))));
}

Result<Json> get_backup_bookmarks(const CommandArgs&, CommandContext& context)
{
    auto backup
        = QZ_TRY(with_prefix(context.opened_backup(), readers::bookmarks::bookmarks_open_failure, "safari"));
    return json_list(QZ_TRY(readers::bookmarks::read_safari_bookmarks(*backup)));
}

} // namespace quarnel::commands
