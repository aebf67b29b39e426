#include "commands/backup_sessions.h"

#include "backup/crypto/backup_passwords.h"
#include "backup/crypto/unlocked_sessions.h"
#include "backup/format/manifest_index.h"
#include "backup/format/unlock_backup.h"
#include "commands/argument_keys.h"
#include "runtime/task_runtime.h"

#include <filesystem>

namespace quarnel::commands {

namespace fs = std::filesystem;

Result<Json> is_backup_encrypted(const CommandArgs& args, CommandContext&)
{
    return Json(backup::format::manifest_is_encrypted(fs::path(args[key::backup_path])));
}

Result<Json> is_backup_unlocked(const CommandArgs& args, CommandContext& context)
{
    return Json(context.services.sessions().contains(fs::path(args[key::backup_path])));
}

// A task row (its mode is the command surface's), whose derivation (seconds
// with real iteration counts) and decryption of the index still go to the
// blocking pool: a few unlocks at once must not take every command worker and
// leave the other commands unanswered.
Result<Json> unlock_encrypted_backup(const CommandArgs& args, CommandContext& context)
{
    fs::path backup_folder(args[key::backup_path]);
    const std::string& password = args[key::password];
    auto unlocked = context.services.runtime().run_blocking(
        [&] { return backup::format::create_unlocked_session(backup_folder, password); });
    // A wrong password has its own code; any other failure is an unlock that
    // failed, which the page words by that code.
    if (!unlocked && !unlocked.error().code()) unlocked.error().with_code(ErrorCode::UnlockFailed);
    auto session = QZ_TRY(std::move(unlocked));
    if (args[key::save_to_keychain]) {
        auto store = backup::crypto::open_backup_password_store();
        backup::crypto::save_backup_password(*store, backup_folder, password);
    }
    context.services.sessions().register_session(backup_folder, std::move(session));
    return Json(true);
}

Result<Json> close_decrypted_session(const CommandArgs& args, CommandContext& context)
{
    return Json(context.services.sessions().remove_session(fs::path(args[key::backup_path])));
}

Result<Json> get_saved_keychain_password(const CommandArgs& args, CommandContext&)
{
    auto store = backup::crypto::open_backup_password_store();
    auto password = backup::crypto::saved_backup_password(*store, args[key::backup_id]);
    return password ? Json(*password) : Json(nullptr);
}

Result<Json> delete_saved_keychain_password(const CommandArgs& args, CommandContext&)
{
    auto store = backup::crypto::open_backup_password_store();
    backup::crypto::delete_saved_backup_password(*store, args[key::backup_id]);
    return Json(true);
}

} // namespace quarnel::commands
