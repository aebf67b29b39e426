/*
 * Takes a named request from lookup to answer. dispatch_command finds the row, start_command picks
 * the thread, and run_command decodes the arguments, builds the context and runs the body, whose
 * outcome goes to the request's responder as JSON text or as an error. The context carries the
 * backup folder taken from the arguments; a body opens it through opened_backup(), which keeps the
 * result for the rest of the command, and can reshape a failed opening with notice_unless_locked
 * or with_prefix.
 */
#include "commands/dispatcher.h"

#include "backup/format/backup_sqlite.h"
#include "commands/app_services.h"
#include "commands/argument_keys.h"
#include "core/panic.h"
#include "runtime/task_runtime.h"

#include <fmt/format.h>
#include <memory>

namespace quarnel::commands {

std::string command_not_found_text(std::string_view name)
{
    return fmt::format("Command {} not found", name);
}

std::string encode_json(const Json& value)
{
    // -1 keeps the text on one line and false leaves non-ASCII characters as UTF-8. With the
    // replace handler a bad byte becomes U+FFFD; the default handler would throw here.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<const backup::format::OpenedBackup*, backup::format::BackupOpenFailure>
CommandContext::opened_backup()
{
    if (!backup_folder) throw Panic(fmt::format("{} has no backup to open", command));
    // A failed opening is kept as well: a second call in the same command gets the same error
    // without another try.
    if (!m_opening)
        m_opening.emplace(
            services.opened_backups().open(*backup_folder, services.sessions(), backup_reading));
    if (!*m_opening) return std::unexpected(m_opening->error());
    return (*m_opening)->get();
}

Result<const backup::format::OpenedBackup*> notice_unless_locked(
    const BackupOpeningOf& opening, std::string_view notice, std::string_view store)
{
    using backup::format::BackupOpenReason;
    // Only a missing index gets the caller's notice; a locked backup keeps the opening's own
    // error, without the store's name.
    if (!opening && opening.error().reason == BackupOpenReason::NoIndex)
        return fail_as(ErrorCode::StoreMissing, std::string(notice), { { "store", std::string(store) } });
    if (!opening && opening.error().locked()) return fail(opening.error().error);
    // An index or a Manifest.plist that is there and cannot be read is no
    // missing store.
    if (!opening) return fail(backup::format::store_failure(opening.error().error, store));
    return *opening;
}

Result<const backup::format::OpenedBackup*> with_prefix(
    const BackupOpeningOf& opening, std::string_view prefix, std::string_view store)
{
    if (!opening && store.empty()) return fail(opening.error().error.prefixed(prefix));
    if (!opening) return fail(backup::format::store_failure(opening.error().error.prefixed(prefix), store));
    return *opening;
}

namespace {

// The folder an opens_backup row reads: its backupPath, required or optional.
std::optional<std::filesystem::path> backup_folder_of(const CommandSpec& row, const CommandArgs& args)
{
    if (!row.opens_backup) return std::nullopt;
    for (const auto& argument : row.arguments()) {
        if (argument.key != key::backup_path.name) continue;
        // An optional path left out gives no folder, so the body must test the argument before it
        // calls opened_backup(), which panics without one.
        if (argument.kind == ArgumentKind::OptText) {
            auto given = args[key::backup_path_if_any];
            return given ? std::optional(std::filesystem::path(*given)) : std::nullopt;
        }
        return std::filesystem::path(args[key::backup_path]);
    }
    return std::nullopt;
}

void answer_with(CommandResponder& responder, Result<Json> outcome)
{
    if (outcome)
        responder.succeed(encode_json(*outcome));
    else
        responder.fail(std::move(outcome).error());
}

// Decodes, runs the body and answers; on the thread start_command chose, the
// body itself on the blocking pool for a TaskPool row. An awaiting body's
// answer comes later, from the thread that completes it.
void run_command(const CommandSpec& row, CommandRequest& request)
{
    auto& responder = *request.responder;
    try {
        // A command this build lacks says so whatever its arguments are.
        if (!row.has_body()) {
            responder.fail(not_available_yet(row.name).error());
            return;
        }
        auto args = decode_arguments(row.name, row.arguments(), request.payload);
        if (!args) {
            responder.fail(std::move(args).error());
            return;
        }
        auto& services = request.app->services();
        CommandContext context(row.name, request.app, services, request.shell.get(),
            backup_folder_of(row, *args), row.backup_reading);
        if (row.awaiting_body) {
            // Arguments and context die when this function returns, so an awaiting body must copy
            // what its later answer needs. The callback holds its own share of the responder for
            // the same reason.
            row.awaiting_body(*args, context, [responder = request.responder](Result<Json> outcome) {
                answer_with(*responder, std::move(outcome));
            });
            return;
        }
        // The lambda borrows args and context from this stack, so this thread waits here until the
        // pool hands back the outcome.
        auto outcome = row.mode == CommandMode::TaskPool
            ? services.runtime().run_blocking([&] { return row.body(*args, context); })
            : row.body(*args, context);
        // Text that a body has already encoded is sent as it is; a failed outcome wins over it.
        if (outcome && context.encoded_answer)
            responder.succeed(std::move(*context.encoded_answer));
        else
            answer_with(responder, std::move(outcome));
    } catch (const Panic& p) {
        core::run_panic_hook(p);
        // A body that opens a backup without having a folder ends here, as "internal error in
        // NAME: NAME has no backup to open".
        responder.fail(fmt::format("internal error in {}: {}", row.name, p.message()));
    } catch (const std::exception& e) {
        core::run_panic_hook(Panic(e.what()));
        responder.fail(fmt::format("internal error in {}: {}", row.name, e.what()));
    }
}

} // namespace

void start_command(const CommandSpec& row, CommandRequest request)
{
    if (row.mode == CommandMode::Sync) {
        run_command(row, request);
        return;
    }
    auto& runtime = request.app->services().runtime();
    // The row is captured by reference and must outlive the task; the request moves to the heap
    // and lives until the worker is done with it.
    runtime.spawn([&row, request = std::make_shared<CommandRequest>(std::move(request))] {
        run_command(row, *request);
    });
}

bool dispatch_command(CommandRequest request)
{
    const CommandSpec* row = find_command(request.name);
    if (!row) return false;
    start_command(*row, std::move(request));
    return true;
}

} // namespace quarnel::commands
