#include "backup/format/file_resolution.h"

#include "backup/crypto/aes.h"
#include "backup/crypto/file_decryption.h"
#include "backup/format/file_store.h"
#include "backup/format/manifest_index.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <vector>

namespace quarnel::backup::format {

namespace fs = std::filesystem;

namespace {

enum class MetadataLookup : std::uint8_t { Found, NoRow, Failed };

// The `file` blob of the file's row in the session's decrypted index.
MetadataLookup read_file_metadata(const crypto::UnlockedBackupSession& session, std::string_view file_id,
    std::vector<unsigned char>& metadata)
{
    auto db = open_sqlite_immutable(session.manifest_path());
    if (!db) return MetadataLookup::Failed;
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db->get(), "SELECT file FROM Files WHERE fileID = ?1 LIMIT 1", -1, &raw, nullptr);
    core::SqliteStmt statement(raw);
    if (!statement) return MetadataLookup::Failed;
    if (sqlite3_bind_text(
            statement.get(), 1, file_id.data(), static_cast<int>(file_id.size()), SQLITE_TRANSIENT)
        != SQLITE_OK)
        return MetadataLookup::Failed;
    int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) return MetadataLookup::NoRow;
    if (rc != SQLITE_ROW || sqlite3_column_type(statement.get(), 0) != SQLITE_BLOB)
        return MetadataLookup::Failed;
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement.get(), 0));
    metadata.assign(bytes, bytes + sqlite3_column_bytes(statement.get(), 0));
    return MetadataLookup::Found;
}

bool metadata_readable(const fs::path& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<fs::path> decrypt_payload(
    const crypto::UnlockedBackupSession& session, const fs::path& backup_folder, std::string_view file_id)
{
    std::vector<unsigned char> metadata;
    // A row is needed for the key: without one (or without a wrapped key in
    // it) the stored bytes are ciphertext that nobody can read, so they are
    // not offered in place of the file.
    if (read_file_metadata(session, file_id, metadata) != MetadataLookup::Found) return std::nullopt;
    auto source = plain_backup_file_path(backup_folder, file_id);
    if (!source) return std::nullopt;
    auto wrapped = crypto::find_wrapped_file_key(metadata);
    if (!wrapped) return std::nullopt;
    auto class_key = session.class_keys().find(wrapped->protection_class);
    if (class_key == session.class_keys().end()) return std::nullopt;
    auto file_key = crypto::aes256_key_unwrap(class_key->second.span(), wrapped->wrapped_key);
    if (!file_key) return std::nullopt;

    auto payloads = session.payloads_folder();
    ::mkdir(payloads.c_str(), 0700); // exists already after the first file
    auto destination = payloads / std::string(file_id);
    if (!crypto::decrypt_file_into(*source, destination, file_key->span())) return std::nullopt;
    return destination;
}

} // namespace

std::optional<fs::path> resolve_backup_file(
    const crypto::UnlockedSessionRegistry& registry, const fs::path& backup_folder, std::string_view file_id)
{
    if (!manifest_is_encrypted(backup_folder)) return plain_backup_file_path(backup_folder, file_id);
    auto session = registry.find(backup_folder);
    if (!session) return std::nullopt;
    if (auto cached = session->cached_payload(file_id); cached && metadata_readable(*cached)) return cached;
    auto decrypted = decrypt_payload(*session, backup_folder, file_id);
    if (!decrypted) return std::nullopt;
    session->remember_payload(std::string(file_id), *decrypted);
    return decrypted;
}

std::optional<fs::path> resolve_backup_file(const fs::path& backup_folder, std::string_view file_id)
{
    return resolve_backup_file(crypto::unlocked_session_registry(), backup_folder, file_id);
}

} // namespace quarnel::backup::format
