// The command table: one constant row per command, the one place that names
// each command, its arguments, its mode, who may call it and its body. The
// dispatcher (dispatcher.h) does what a row says and nothing else:
//   - a row without a body answers "The command NAME is not available yet in
//     this version of Quarnel." before anything else;
//   - it decodes the row's arguments, in order, with their failure texts;
//   - a Task row's body runs on a task runtime worker, a TaskPool row's body on
//     the blocking pool, a Sync row's body inside the dispatcher's call;
//   - a row with an awaiting body runs it on a worker like a Task row's, and
//     answers when the body completes, the worker long free by then;
//   - a body that panics answers "internal error in NAME: MESSAGE";
//   - an opens_backup row's body finds its backupPath opened for it in the
//     context (CommandContext::opened_backup), on the body's own thread.
// The page's commands come first in the table, the shell's own ("plugin:...")
// after them; only the page-call router reaches the shell's rows, after it has
// checked their permission against the application's grant.
#pragma once

#include "backup/format/opened_backup.h"
#include "backup/format/opened_backup_cache.h"
#include "commands/arguments.h"
#include "commands/command_request.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::commands {

enum class CommandMode : std::uint8_t {
    Task, // the body runs as a task on a runtime worker
    TaskPool, // the body runs on the blocking pool, for long file, database and device work
    Sync, // the body runs inside the dispatcher's call, on the shell's thread
};

// Who may call a command. The page's commands are open to every page of the
// application's own content; each shell command belongs to one permission set,
// which the application's grant must name (app/app_context.h names the sets).
enum class Permission : std::uint8_t {
    Page,
    CoreDefault,
    OpenerDefault,
    UpdaterDefault,
    ProcessAllowRestart,
    NoGrant, // a shell command that no set holds: known, and always refused
};

// What a body receives besides its arguments. Bodies run on the thread their
// row's mode names.
struct CommandContext {
    CommandContext(std::string_view command, CommandApplicationHandle app, AppServices& services,
        const ShellCall* shell, std::optional<std::filesystem::path> backup_folder = std::nullopt,
        backup::format::BackupReading backup_reading = backup::format::BackupReading::Readable)
        : command(command)
        , app(std::move(app))
        , services(services)
        , shell(shell)
        , backup_folder(std::move(backup_folder))
        , backup_reading(backup_reading)
    {
    }

    std::string_view command; // the row's name
    CommandApplicationHandle app;
    // The application's shared state; bodies reach it only through here.
    AppServices& services;
    const ShellCall* shell; // the shell's own commands only
    // An opens_backup row's backupPath; none for other rows, and when an
    // optional backupPath is absent.
    std::optional<std::filesystem::path> backup_folder;
    // How the row reads it.
    backup::format::BackupReading backup_reading;

    // The backup of backup_folder, opened as backup_reading says with the services' unlocked sessions
    // on the first call (on the body's thread, after whatever the body checks
    // first), or the one an earlier command opened while the folder is
    // unchanged (the services' opened_backups), and held until the call ends;
    // later calls answer the same opening. Fails as OpenedBackup::open, with its reason: the body makes
    // the text at its edge (the failure's own, or_notice, after). A row
    // without a folder is a fault of the table: it panics.
    std::expected<const backup::format::OpenedBackup*, backup::format::BackupOpenFailure> opened_backup();
    // A body that writes its records straight to JSON text (long lists, where
    // a Json value per record would cost many times the answer) hands the
    // compact text of its one result value here and returns null; the call
    // answers that text as it is.
    Result<Json> answer_encoded(std::string json_text)
    {
        encoded_answer = std::move(json_text);
        return Json(nullptr);
    }
    std::optional<std::string> encoded_answer;

private:
    std::optional<backup::format::SharedOpening> m_opening {};
};

// A backup's opening as a body answers it, its text made here at the edge:
// `notice` for a reader whose page shows one notice for "nothing readable
// here" (coded StoreMissing with `store`), except for a locked backup, which
// is told as locked (so the page offers the unlock); or the opening's own
// text after `prefix` (with a `store`, told as a failure of that store,
// backup::format::store_failure).
using BackupOpeningOf = std::expected<const backup::format::OpenedBackup*, backup::format::BackupOpenFailure>;
Result<const backup::format::OpenedBackup*> notice_unless_locked(
    const BackupOpeningOf& opening, std::string_view notice, std::string_view store);
Result<const backup::format::OpenedBackup*> with_prefix(
    const BackupOpeningOf& opening, std::string_view prefix, std::string_view store = {});

using CommandBody = Result<Json> (*)(const CommandArgs& args, CommandContext& context);

// How an awaiting body answers its call: once, from any thread; later calls
// are dropped.
using CommandCompletion = std::function<void(Result<Json>)>;
// The body of a Task row that waits for something outside the process (the
// user's answer to a question) without holding its worker meanwhile: it
// starts the wait and returns, and `complete` answers the call once the wait
// is over. What it needs after returning it holds itself (the context's
// application handle), since the context ends when it returns.
using AwaitingBody = void (*)(const CommandArgs& args, CommandContext& context, CommandCompletion complete);

// The body of a row whose command this build does not have yet.
inline constexpr CommandBody not_built = nullptr;

inline constexpr std::size_t max_command_arguments = 7;

struct CommandSpec {
    std::string_view name;
    std::array<ArgumentSpec, max_command_arguments> argument_storage {};
    std::size_t argument_count = 0;
    CommandMode mode = CommandMode::Task;
    Permission permission = Permission::Page;
    CommandBody body = not_built;
    // Instead of `body`, for a row whose body awaits (AwaitingBody).
    AwaitingBody awaiting_body = nullptr;
    // Five housekeeping and backup commands resolve the application's own folders.
    bool receives_application = false;
    // The body reads the backup named by backupPath (or the optional form)
    // through CommandContext::opened_backup. Rows that act on folders that may
    // not be readable backups (deleting, pruning, unlocking, auditing,
    // comparing) leave it false and take the path as it is.
    bool opens_backup = false;
    // How it reads it: rows that read the folder as it lies (the apps, a
    // thumbnail) open it with AsItLies, which never fails.
    backup::format::BackupReading backup_reading = backup::format::BackupReading::Readable;

    // False for a row whose command this build does not have yet.
    constexpr bool has_body() const { return body || awaiting_body; }

    constexpr std::span<const ArgumentSpec> arguments() const
    {
        return { argument_storage.data(), argument_count };
    }
};

// The page's commands, in table order: what quarnel-invoke --list-commands prints.
std::span<const CommandSpec> command_table();
// The page's command of that name, or null (the shell's own are not found here).
const CommandSpec* find_command(std::string_view name);

// The shell's own commands, in table order.
std::span<const CommandSpec> shell_command_table();
// The shell's command of that name ("plugin:opener|open_url"), or null.
const CommandSpec* find_shell_command(std::string_view name);

// The answer of a command whose body this build does not have yet:
// "The command NAME is not available yet in this version of Quarnel."
std::unexpected<CommandError> not_available_yet(std::string_view command);

} // namespace quarnel::commands
