#include "commands/backup_apps.h"
#include "commands/record_lists.h"

#include "commands/argument_keys.h"
#include "readers/apps/backup_apps.h"

#include <filesystem>

namespace quarnel::commands {

namespace fs = std::filesystem;
namespace apps = readers::apps;

Result<Json> get_backup_apps(const CommandArgs& args, CommandContext&)
{
    return json_list(QZ_TRY(apps::read_backup_apps(fs::path(args[key::backup_path]))));
}

Result<Json> get_app_sandbox_files(const CommandArgs& args, CommandContext&)
{
    return json_list(
        QZ_TRY(apps::read_app_sandbox_files(fs::path(args[key::backup_path]), args[key::bundle_id])));
}

} // namespace quarnel::commands
