/*
 * Answers one page of a comparison between an older and a newer backup, working through the
 * comparison cache and direct backup that the services share.
 */
#include "commands/comparison.h"

#include "analysis/comparison/compare_backups.h"
#include "commands/analysis_runs.h"
#include "commands/argument_keys.h"

namespace quarnel::commands {

namespace comparison = analysis::comparison;

Result<Json> compare_backups(const CommandArgs& args, CommandContext& context)
{
    comparison::ComparisonRequest request { args[key::older_backup_path], args[key::newer_backup_path],
        args[key::offset_if_any].value_or(0), args[key::limit].value_or(comparison::default_page_limit) };
    auto run = watch_analysis_run(args[key::run_id_if_any], context);
    // The options borrow a raw pointer to the run's progress, so run must stay alive until the
    // comparison has returned.
    comparison::IndexLoadOptions options;
    options.progress = run.progress.get();
    return to_json(QZ_TRY(comparison::compare_backups(
        request, context.services.comparison_cache(), context.services.direct_backup(), options)));
}

} // namespace quarnel::commands
