#include "commands/bodies.h"

#include "backup/format/unlock_backup.h"
#include "backup/crypto/backup_passwords.h"
#include "backup/crypto/unlocked_sessions.h"
#include "runtime/task_runtime.h"
#include "backup/format/manifest_index.h"

#include <filesystem>

namespace quarnel::commands {

namespace fs = std::filesystem;

Result<Json> is_backup_encrypted(const CommandArgs& args, CommandContext&) {
    return Json(backup::format::manifest_is_encrypted(fs::path(args.text("backupPath"))));
}

Result<Json> is_backup_unlocked(const CommandArgs& args, CommandContext&) {
    return Json(backup::crypto::has_unlocked_session(fs::path(args.text("backupPath"))));
}

// The derivation (seconds with real iteration counts) and the decryption of
// the index run on the blocking pool: a few unlocks at once must not take
// every command worker and leave the other commands unanswered.
Result<Json> unlock_encrypted_backup(const CommandArgs& args, CommandContext& context) {
    fs::path backup_folder(args.text("backupPath"));
    const std::string& password = args.text("password");
    auto session = QZ_TRY(context.runtime.run_blocking(
        [&] { return backup::format::create_unlocked_session(backup_folder, password); }));
    if (args.flag("saveToKeychain")) {
        auto store = backup::crypto::open_backup_password_store();
        backup::crypto::save_backup_password(*store, backup_folder, password);
    }
    backup::crypto::register_unlocked_session(backup_folder, std::move(session));
    return Json(true);
}

Result<Json> close_decrypted_session(const CommandArgs& args, CommandContext&) {
    return Json(backup::crypto::close_unlocked_session(fs::path(args.text("backupPath"))));
}

Result<Json> get_saved_keychain_password(const CommandArgs& args, CommandContext&) {
    auto store = backup::crypto::open_backup_password_store();
    auto password = backup::crypto::saved_backup_password(*store, args.text("backupId"));
    return password ? Json(*password) : Json(nullptr);
}

Result<Json> delete_saved_keychain_password(const CommandArgs& args, CommandContext&) {
    auto store = backup::crypto::open_backup_password_store();
    backup::crypto::delete_saved_backup_password(*store, args.text("backupId"));
    return Json(true);
}

} // namespace quarnel::commands
