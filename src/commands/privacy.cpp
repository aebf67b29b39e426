#include "commands/privacy.h"

#include "analysis/privacy/privacy_report.h"
#include "commands/argument_keys.h"

#include <filesystem>

namespace quarnel::commands {

Result<Json> get_privacy_audit_report(const CommandArgs& args, CommandContext& context)
{
    const std::optional<std::string>& udid = args[key::udid_if_any];
    return analysis::privacy::to_json(
        QZ_TRY(analysis::privacy::build_privacy_audit_report(std::filesystem::path(args[key::backup_path]),
            udid ? std::optional<std::string_view>(*udid) : std::nullopt, context.services.sessions())));
}

} // namespace quarnel::commands
