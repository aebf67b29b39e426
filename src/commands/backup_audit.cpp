#include "commands/backup_audit.h"

#include "analysis/integrity/audit_export.h"
#include "analysis/integrity/backup_audit.h"
#include "commands/analysis_runs.h"
#include "commands/argument_keys.h"
#include "core/panic.h"

#include <filesystem>
#include <fmt/format.h>

namespace quarnel::commands {

namespace integrity = analysis::integrity;

namespace {

// The body's work, with a panic (on this thread or on a thread of the
// data-parallel pool, which hands it back here) answered as `answer` says.
template<typename Work, typename Answer> Result<Json> guarded(Work&& work, Answer&& answer)
{
    try {
        return work();
    } catch (const Panic& p) {
        core::run_panic_hook(p);
        return fail(answer(p.message()));
    } catch (const std::exception& e) {
        core::run_panic_hook(Panic(e.what()));
        return fail(answer(e.what()));
    }
}

} // namespace

Result<Json> audit_backup(const CommandArgs& args, CommandContext& context)
{
    auto run = watch_analysis_run(args[key::run_id_if_any], context);
    return guarded(
        [&]() -> Result<Json> {
            return to_json(
                QZ_TRY(integrity::audit_backup_worker(std::filesystem::path(args[key::backup_path]),
                    context.services.direct_backup(), run.progress.get())));
        },
        [](const std::string& message) { return fmt::format("Backup inspection interrupted: {}", message); });
}

// The save dialog is waited for here, on the blocking pool, before the write.
Result<Json> export_backup_audit(const CommandArgs& args, CommandContext& context)
{
    return guarded(
        [&]() -> Result<Json> {
            return Json(QZ_TRY(integrity::export_backup_audit(
                args[key::backup_path], args[key::report], context.app->dialogs(), args[key::language])));
        },
        [](const std::string& message) { return message; });
}

Result<Json> cancel_analysis(const CommandArgs& args, CommandContext& context)
{
    return Json(context.services.analysis_runs().cancel(args[key::run_id]));
}

} // namespace quarnel::commands
