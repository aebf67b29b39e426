// One road from a file ID to a readable file, whatever the backup: the stored
// file itself in a backup that is not encrypted, a decrypted copy in the
// session folder of an unlocked encrypted backup.
#pragma once

#include "backup/crypto/file_decryption.h"
#include "backup/crypto/unlocked_sessions.h"
#include "core/handles.h"
#include "core/result.h"

#include <cstdint>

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
// index (`index`) the caller holds already (OpenedBackup::resolve_file);
// with no index only a copy decrypted before is found. None only for a file
// that is not there: no index row, or no stored file. Every other problem is
// a failure with its reason: a stored file or folder that cannot be looked
// at or read (the system error kept), a file without a key, a class without
// one, a key that does not unwrap, a bad ciphertext, and a scratch area that
// has no room (runtime::scratch_area_full, ScratchAreaFull). The decrypted
// copy is kept for the session, its room in the scratch area held with it.
Result<std::optional<std::filesystem::path>> resolve_in_session(const crypto::UnlockedBackupSession& session,
    sqlite3* index, const std::filesystem::path& canonical_folder, std::string_view file_id);

// What decrypting one stored file of an unlocked backup takes: the stored
// ciphertext, the unwrapped file key, and the plaintext size the index
// records (none when it records none).
struct EncryptedFile {
    std::filesystem::path stored;
    core::SecretBytes key;
    std::optional<std::uint64_t> recorded_size;
};

// Finds the stored file and key of `file_id` as resolve_in_session does,
// with its answers: none for a file that is not there, a failure for the
// rest. Reads only the index row and the stored file's metadata.
Result<std::optional<EncryptedFile>> find_encrypted_file(const crypto::UnlockedBackupSession& session,
    sqlite3* index, const std::filesystem::path& canonical_folder, std::string_view file_id);

// A decryption of `file_id` that failed, as its callers answer it: a write
// into the scratch area (`scratch_destination`, when it went there) that ran
// out of room is ScratchAreaFull; the rest keep the system error with a
// prefix naming the file.
CommandError decryption_failure(const crypto::DecryptFileError& error, std::string_view file_id,
    const std::filesystem::path* scratch_destination = nullptr);

} // namespace quarnel::backup::format
