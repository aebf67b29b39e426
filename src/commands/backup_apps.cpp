#include "commands/backup_apps.h"

#include "commands/argument_keys.h"
#include "readers/apps/backup_apps.h"

#include <filesystem>

namespace quarnel::commands {

namespace fs = std::filesystem;
namespace apps = readers::apps;

namespace {

template<typename Record> Json json_list(const std::vector<Record>& records)
{
    Json list = Json::array();
    for (const auto& record : records)
        list.push_back(apps::to_json(record));
    return list;
}

} // namespace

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
