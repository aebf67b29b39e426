#include "commands/comparison.h"

#include "analysis/comparison/compare_backups.h"
#include "commands/argument_keys.h"

namespace quarnel::commands {

namespace comparison = analysis::comparison;

Result<Json> compare_backups(const CommandArgs& args, CommandContext& context)
{
    comparison::ComparisonRequest request { args[key::older_backup_path], args[key::newer_backup_path],
        args[key::offset_if_any].value_or(0), args[key::limit].value_or(comparison::default_page_limit) };
    return to_json(QZ_TRY(comparison::compare_backups(
        request, context.services.comparison_cache(), context.services.direct_backup())));
}

} // namespace quarnel::commands
