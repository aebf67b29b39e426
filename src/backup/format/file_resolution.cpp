#include "backup/format/file_resolution.h"

#include "backup/crypto/aes.h"
#include "backup/crypto/file_decryption.h"
#include "backup/format/file_store.h"
#include "backup/format/manifest_index.h"
#include "backup/format/opened_backup.h"
#include "core/sqlite.h"
#include "platform/files/paths.h"

#include <vector>

namespace quarnel::backup::format {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> decrypt_payload(const crypto::UnlockedBackupSession& session, sqlite3* index,
    const fs::path& backup_folder, std::string_view file_id)
{
    // A row is needed for the key: without one (or without a wrapped key in
    // it) the stored bytes are ciphertext that nobody can read, so they are
    // not offered in place of the file.
    auto metadata = find_file_metadata(index, file_id);
    if (!metadata || !*metadata) return std::nullopt;
    auto source = plain_backup_file_path(backup_folder, file_id);
    if (!source) return std::nullopt;
    auto wrapped = crypto::find_wrapped_file_key(**metadata);
    if (!wrapped) return std::nullopt;
    auto class_key = session.class_keys().find(wrapped->protection_class);
    if (class_key == session.class_keys().end()) return std::nullopt;
    auto file_key = crypto::aes256_key_unwrap(class_key->second.span(), wrapped->wrapped_key);
    if (!file_key) return std::nullopt;

    auto payloads = platform::PrivateDir::make_or_accept(session.payloads_folder());
    if (!payloads) return std::nullopt;
    auto destination = payloads->path() / std::string(file_id);
    if (!crypto::decrypt_file_into(*source, destination, file_key->span())) return std::nullopt;
    return destination;
}

} // namespace

std::optional<fs::path> resolve_in_session(const crypto::UnlockedBackupSession& session, sqlite3* index,
    const fs::path& backup_folder, std::string_view file_id)
{
    if (auto cached = session.cached_payload(file_id); cached && platform::file_status(*cached))
        return cached;
    if (!index) return std::nullopt;
    auto decrypted = decrypt_payload(session, index, backup_folder, file_id);
    if (!decrypted) return std::nullopt;
    session.remember_payload(std::string(file_id), *decrypted);
    return decrypted;
}

std::optional<fs::path> resolve_backup_file(
    const crypto::UnlockedSessionRegistry& registry, const fs::path& backup_folder, std::string_view file_id)
{
    auto backup = OpenedBackup::open(backup_folder, registry, BackupReading::AsItLies);
    if (!backup) return std::nullopt;
    return backup->resolve(file_id);
}

} // namespace quarnel::backup::format
