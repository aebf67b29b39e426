#include "commands/backup_apps.h"
#include "commands/record_lists.h"

#include "commands/argument_keys.h"
#include "readers/apps/backup_apps.h"

namespace quarnel::commands {

namespace apps = readers::apps;

// Both rows open their backup as it lies, which never fails.
Result<Json> get_backup_apps(const CommandArgs&, CommandContext& context)
{
    return json_list(QZ_TRY(apps::read_backup_apps(*QZ_TRY(context.opened_backup()))));
}

Result<Json> get_app_sandbox_files(const CommandArgs& args, CommandContext& context)
{
    return json_list(
        QZ_TRY(apps::read_app_sandbox_files(*QZ_TRY(context.opened_backup()), args[key::bundle_id])));
}

} // namespace quarnel::commands
