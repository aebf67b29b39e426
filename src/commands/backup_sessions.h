// The glue of encrypted backups: whether one is encrypted or unlocked,
// unlocking and closing it, and the passwords kept in the secret store, which
// never leave the backend: the keyring id of a backup is formed here from its
// folder (backup_password_identifier), never by the page.
#pragma once

#include "commands/command_table.h"

namespace quarnel::commands {

Result<Json> is_backup_encrypted(const CommandArgs& args, CommandContext& context);
Result<Json> is_backup_unlocked(const CommandArgs& args, CommandContext& context);
Result<Json> unlock_encrypted_backup(const CommandArgs& args, CommandContext& context);
Result<Json> close_decrypted_session(const CommandArgs& args, CommandContext& context);
Result<Json> unlock_with_saved_password(const CommandArgs& args, CommandContext& context);
Result<Json> has_saved_keychain_password(const CommandArgs& args, CommandContext& context);
Result<Json> delete_saved_keychain_password(const CommandArgs& args, CommandContext& context);

} // namespace quarnel::commands
