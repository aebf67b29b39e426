#include "commands/privacy.h"

#include "analysis/privacy/privacy_report.h"
#include "commands/argument_keys.h"

#include <filesystem>

namespace quarnel::commands {

Result<Json> get_privacy_audit_report(const CommandArgs& args, CommandContext& context)
{
    const std::optional<std::string>& udid = args[key::udid_if_any];
    // A folder that is not there says so before any opening.
    QZ_TRY_VOID(analysis::privacy::require_backup_folder(std::filesystem::path(args[key::backup_path])));
    return analysis::privacy::to_json(QZ_TRY(analysis::privacy::build_privacy_audit_report(
        *QZ_TRY(context.opened_backup()), udid ? std::optional<std::string_view>(*udid) : std::nullopt)));
}

} // namespace quarnel::commands
