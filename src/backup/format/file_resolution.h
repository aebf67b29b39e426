// One road from a file ID to a readable file, whatever the backup: the stored
// file itself in a backup that is not encrypted, a decrypted copy in the
// session folder of an unlocked encrypted backup.
#pragma once

#include "backup/crypto/unlocked_sessions.h"
#include "core/handles.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quarnel::backup::format {

// The path of a readable copy of `file_id`, or none; never fails. The folder
// is opened as it lies (OpenedBackup, BackupReading::AsItLies) and the file
// found through it:
//  - Not encrypted (manifest_is_encrypted false): plain_backup_file_path.
//  - Encrypted: none unless the registry holds the folder's session. A file
//    decrypted before in the session is served from "payloads" (decrypted
//    again when the copy has vanished); otherwise its metadata is read from
//    the decrypted index the session keeps open (UnlockedBackupSession::index), its key unwrapped with the
//    class key and the stored file decrypted to scratch_folder/payloads/<file ID>, which appears whole or not
//    at all. A file without an index row, without a wrapped key, whose class has no key, whose key does not
//    unwrap or whose ciphertext is bad answers none: the stored ciphertext is never handed out.
// Blocks for the decryption (reads the stored file once); any thread but the
// main one; concurrent calls for one file may both decrypt, and both give the
// same path. The session is held for the whole call.
std::optional<std::filesystem::path> resolve_backup_file(const crypto::UnlockedSessionRegistry& registry,
    const std::filesystem::path& backup_folder, std::string_view file_id);

// The encrypted case of the above, for a backup whose session and decrypted
// index (`index`) the caller holds already (OpenedBackup::resolve); with no
// index only a copy decrypted before is found.
std::optional<std::filesystem::path> resolve_in_session(const crypto::UnlockedBackupSession& session,
    sqlite3* index, const std::filesystem::path& backup_folder, std::string_view file_id);

} // namespace quarnel::backup::format
