#include "commands/backup_sessions.h"

#include "backup/crypto/backup_passwords.h"
#include "backup/crypto/unlocked_sessions.h"
#include "backup/format/manifest_index.h"
#include "backup/format/opened_backup_cache.h"
#include "backup/format/unlock_backup.h"
#include "commands/argument_keys.h"

#include <filesystem>

namespace quarnel::commands {

namespace fs = std::filesystem;

Result<Json> is_backup_encrypted(const CommandArgs& args, CommandContext&)
{
    // A Manifest.plist that is there and cannot be read is no "not encrypted".
    return Json(QZ_TRY(backup::format::read_is_encrypted(fs::path(args[key::backup_path]))));
}

Result<Json> is_backup_unlocked(const CommandArgs& args, CommandContext& context)
{
    return Json(context.services.sessions().contains(fs::path(args[key::backup_path])));
}

// A TaskPool row: the derivation (seconds with real iteration counts) and the
// decryption of the index run on the blocking pool, so that a few unlocks at
// once never take every command worker and leave the other commands
// unanswered.
Result<Json> unlock_encrypted_backup(const CommandArgs& args, CommandContext& context)
{
    fs::path backup_folder(args[key::backup_path]);
    const std::string& password = args[key::password];
    auto unlocked = backup::format::create_unlocked_session(backup_folder, password);
    // A wrong password has its own code; any other failure is an unlock that
    // failed, which the page words by that code.
    if (!unlocked && !unlocked.error().code()) unlocked.error().with_code(ErrorCode::UnlockFailed);
    auto session = QZ_TRY(std::move(unlocked));
    if (args[key::save_to_keychain]) {
        auto store = backup::crypto::open_backup_password_store();
        backup::crypto::save_backup_password(*store, backup_folder, password);
    }
    context.services.sessions().register_session(backup_folder, std::move(session));
    context.services.opened_backups().forget(backup_folder);
    return Json(true);
}

// The saved password stays here: the page asks for the unlock, never for the
// password. False when none is saved; the unlock's failure otherwise.
Result<Json> unlock_with_saved_password(const CommandArgs& args, CommandContext& context)
{
    fs::path backup_folder(args[key::backup_path]);
    auto store = backup::crypto::open_backup_password_store();
    auto password = backup::crypto::saved_backup_password(
        *store, backup::crypto::backup_password_identifier(backup_folder));
    if (!password) return Json(false);
    auto unlocked = backup::format::create_unlocked_session(backup_folder, *password);
    if (!unlocked && !unlocked.error().code()) unlocked.error().with_code(ErrorCode::UnlockFailed);
    auto session = QZ_TRY(std::move(unlocked));
    context.services.sessions().register_session(backup_folder, std::move(session));
    context.services.opened_backups().forget(backup_folder);
    return Json(true);
}

Result<Json> close_decrypted_session(const CommandArgs& args, CommandContext& context)
{
    fs::path backup_folder(args[key::backup_path]);
    // The kept opening holds the session, and with it the decrypted files.
    context.services.opened_backups().forget(backup_folder);
    return Json(context.services.sessions().remove_session(backup_folder));
}

Result<Json> has_saved_keychain_password(const CommandArgs& args, CommandContext&)
{
    auto store = backup::crypto::open_backup_password_store();
    return Json(backup::crypto::saved_backup_password(
        *store, backup::crypto::backup_password_identifier(fs::path(args[key::backup_path])))
                    .has_value());
}

Result<Json> delete_saved_keychain_password(const CommandArgs& args, CommandContext&)
{
    auto store = backup::crypto::open_backup_password_store();
    backup::crypto::delete_saved_backup_password(
        *store, backup::crypto::backup_password_identifier(fs::path(args[key::backup_path])));
    return Json(true);
}

} // namespace quarnel::commands
