/*
 * Answers the commands on encrypted backups, their sessions and saved passwords with one fixed
 * pattern. The unnamed parameters are never read, so no password or session is looked at here. The
 * name given to not_available_yet is what tells one command's answer from another's.
 */
#include "lib/commands/commands.h"

#include "lib/commands/unavailable.h"

namespace quarnel::commands {

Result<Json> is_backup_encrypted(const CommandArgs&, CommandContext&) { return not_available_yet("is_backup_encrypted"); }

Result<Json> is_backup_unlocked(const CommandArgs&, CommandContext&) { return not_available_yet("is_backup_unlocked"); }

Result<Json> unlock_encrypted_backup(const CommandArgs&, CommandContext&) { return not_available_yet("unlock_encrypted_backup"); }

Result<Json> close_decrypted_session(const CommandArgs&, CommandContext&) { return not_available_yet("close_decrypted_session"); }

Result<Json> get_saved_keychain_password(const CommandArgs&, CommandContext&) { return not_available_yet("get_saved_keychain_password"); }

Result<Json> delete_saved_keychain_password(const CommandArgs&, CommandContext&) { return not_available_yet("delete_saved_keychain_password"); }

} // namespace quarnel::commands
