/*
 * Turns a file ID into the path of a readable file, decrypting it first when the backup is
 * encrypted. In a session the answer comes from a copy decrypted earlier if it still exists;
 * otherwise the index row gives the wrapped key, the class key unwraps it, and the stored
 * ciphertext is decrypted into the session's payloads folder. The new path is then recorded in the
 * session, so the next call for that ID skips the work. Absence travels as an empty optional
 * inside a success, apart from real failures, until the folder-based lookup at the end flattens a
 * failed open to none.
 */
#include "backup/format/file_resolution.h"

#include "backup/crypto/aes.h"
#include "backup/crypto/file_decryption.h"
#include "backup/format/file_store.h"
#include "backup/format/manifest_index.h"
#include "backup/format/opened_backup.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/sys_error.h"
#include "runtime/scratch_area.h"

#include <fmt/format.h>
#include <vector>

namespace quarnel::backup::format {

namespace fs = std::filesystem;

Result<std::optional<EncryptedFile>> find_encrypted_file(const crypto::UnlockedBackupSession& session,
    sqlite3* index, const fs::path& canonical_folder, std::string_view file_id)
{
    // A row is needed for the key: without one the stored bytes are
    // ciphertext that nobody can read, so the file is not there to read.
    auto metadata = find_file_metadata(index, file_id);
    if (!metadata)
        return fail(metadata.error().prefixed(fmt::format("Yedek dizini okunamadı ({}): ", file_id)));
    if (!*metadata) return std::optional<EncryptedFile>();
    // Looked up before the key is examined, so a row whose stored file is gone answers none even
    // if its key is unusable as well.
    auto stored = QZ_TRY(find_stored_file(canonical_folder, file_id));
    if (!stored) return std::optional<EncryptedFile>();
    auto wrapped = crypto::find_wrapped_file_key(**metadata);
    if (!wrapped) return fail(fmt::format("Yedekteki dosyanın anahtarı dizinde kayıtlı değil ({})", file_id));
    // The wrapped key names its protection class, and only that class's key from the session can
    // unwrap it.
    auto class_key = session.class_keys().find(wrapped->protection_class);
    if (class_key == session.class_keys().end())
        return fail(fmt::format(
            "Yedekteki dosyanın koruma sınıfı {} için anahtar yok ({})", wrapped->protection_class, file_id));
    auto file_key = crypto::aes256_key_unwrap(class_key->second.span(), wrapped->wrapped_key);
    if (!file_key)
        return fail(fmt::format("Yedekteki dosyanın anahtarı açılamadı ({}): {}", file_id,
            crypto::unwrap_error_name(file_key.error())));
    return std::optional<EncryptedFile>(
        EncryptedFile { std::move(*stored), std::move(*file_key), recorded_file_size(**metadata) });
}

CommandError decryption_failure(
    const crypto::DecryptFileError& error, std::string_view file_id, const fs::path* scratch_destination)
{
    using Stage = crypto::DecryptFileError::Stage;
    if (error.stage == Stage::Write) {
        // All three conditions must hold: without a scratch destination, a full disk is reported
        // as an ordinary write failure, since the scratch area is not what ran out.
        if (const auto* sys = error.error.sys();
            scratch_destination && sys && runtime::is_out_of_room(sys->error_number))
            return runtime::scratch_area_full(*scratch_destination, error.text());
        return error.error.prefixed(fmt::format("Yedekteki dosya yazılamadı ({}): ", file_id));
    }
    if (error.stage == Stage::Read)
        return error.error.prefixed(fmt::format("Yedekteki dosya okunamadı ({}): ", file_id));
    return error.error.prefixed(fmt::format("Yedekteki dosya çözülemedi ({}): ", file_id));
}

Result<std::optional<fs::path>> resolve_in_session(const crypto::UnlockedBackupSession& session,
    sqlite3* index, const fs::path& canonical_folder, std::string_view file_id)
{
    // This precedes the index check, so earlier copies are found even with a null index. A
    // remembered path whose file has vanished falls through and is decrypted again.
    if (auto cached = session.cached_payload(file_id); cached && platform::file_status(*cached))
        return cached;
    if (!index) return std::optional<fs::path>();
    auto found = QZ_TRY(find_encrypted_file(session, index, canonical_folder, file_id));
    if (!found) return std::optional<fs::path>();

    // One open supplies both the size reserved below and the descriptor that is decrypted.
    auto source = platform::open_regular_with_status(found->stored);
    if (!source)
        return platform::fail_os(source.error(),
            fmt::format("Yedekteki dosya okunamadı ({}): ", file_id) + core::path_to_utf8_lossy(found->stored)
                + ": ");
    auto payloads = platform::PrivateDir::make_or_accept(session.payloads_folder());
    if (!payloads) {
        if (runtime::is_out_of_room(payloads.error().error_number))
            return std::unexpected(runtime::scratch_area_full(
                session.payloads_folder(), platform::os_failure(payloads.error())));
        return platform::fail_os(payloads.error(), "Geçici klasör oluşturulamadı: ");
    }
    // The file ID is the file name, so repeated decryptions of one file land on the same path.
    // Room is reserved by ciphertext size: 4112 stored bytes reserve 4112, however much shorter
    // the plaintext is.
    auto destination = payloads->path() / std::string(file_id);
    // The plaintext is never longer than the ciphertext.
    auto room = QZ_TRY(runtime::reserve_scratch(destination, source->status.size));
    if (auto decrypted = crypto::decrypt_file_into(std::move(source->fd), destination, found->key.span());
        !decrypted)
        return std::unexpected(decryption_failure(decrypted.error(), file_id, &destination));
    // Reached only after a complete decryption, so a failed one is never remembered; its
    // reservation ends with this call instead of passing to the session.
    session.remember_payload(std::string(file_id), destination, std::move(room));
    return std::optional<fs::path>(std::move(destination));
}

std::optional<fs::path> resolve_backup_file(
    const crypto::UnlockedSessionRegistry& registry, const fs::path& backup_folder, std::string_view file_id)
{
    auto backup = OpenedBackup::open(backup_folder, registry, BackupReading::AsItLies);
    if (!backup) return std::nullopt;
    return backup->resolve(file_id);
}

} // namespace quarnel::backup::format
