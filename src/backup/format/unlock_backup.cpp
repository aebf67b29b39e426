#include "backup/format/unlock_backup.h"

#include "backup/crypto/aes.h"
#include "backup/crypto/file_decryption.h"
#include "backup/crypto/keybag.h"
#include "backup/format/manifest_index.h"
#include "backup/layout/backup_layout.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/files/descriptors.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/identity.h"
#include "platform/sys_error.h"
#include "runtime/scratch_area.h"

#include <atomic>
#include <chrono>
#include <fmt/format.h>

namespace quarnel::backup::format {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "quarnel_lib::backup";

std::atomic<std::uint64_t> s_session_counter { 0 };

std::span<const unsigned char> data_value(const core::PlistValue& dict, std::string_view key)
{
    const auto* data = core::dict_data(dict, key);
    if (!data) return {};
    return { reinterpret_cast<const unsigned char*>(data->data()), data->size() };
}

std::string session_folder_name()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = since_epoch.count() < 0
        ? 0
        : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return fmt::format("{}{}_{}_{}", crypto::session_folder_prefix, platform::process_id(),
        s_session_counter.fetch_add(1), nanos);
}

// Made in one step with mode 0700, so that the folder is never open to others
// for a moment; its parent is the private scratch root. Refused once the
// process has begun to end, so that the exit clean-up has the last word.
Result<fs::path> make_session_folder(const fs::path& root)
{
    auto folder = runtime::make_scratch_folder(root / session_folder_name());
    if (!folder)
        return platform::fail_os_as(
            ErrorCode::UnlockFailed, folder.error(), "Geçici klasör oluşturulamadı: ");
    return folder->path();
}

void write_pid_marker(const fs::path& folder)
{
    // The folder was made a moment ago, so the marker is new in it.
    auto fd = platform::create_exclusive(folder / ".pid", 0600);
    if (!fd) return;
    (void)platform::write_all(fd->get(), std::to_string(platform::process_id()));
}

// A backup that cannot be unlocked for another reason than its password is
// UNLOCK_FAILED from where that is found: the page words it by the code.
Result<std::shared_ptr<crypto::UnlockedBackupSession>> create_session(
    const fs::path& backup_folder, std::string_view password, const fs::path* given_root)
{
    auto manifest = QZ_TRY(read_manifest_plist(backup_folder));
    if (!core::dict_is_true(manifest, "IsEncrypted"))
        return fail_as(ErrorCode::UnlockFailed, "Bu yedekleme şifreli değildir");
    if (!core::dict_data(manifest, "BackupKeyBag"))
        return fail_as(ErrorCode::UnlockFailed, "Manifest.plist içinde BackupKeyBag verisi bulunamadı");
    if (!core::dict_data(manifest, "ManifestKey"))
        return fail_as(ErrorCode::UnlockFailed, "Manifest.plist içinde ManifestKey verisi bulunamadı");
    auto keybag_bytes = data_value(manifest, "BackupKeyBag");
    auto manifest_key = crypto::split_manifest_key(data_value(manifest, "ManifestKey"));
    if (!manifest_key)
        return fail_as(ErrorCode::UnlockFailed, "ManifestKey boyutu geçersiz (en az 40 bayt olmalı)");

    auto keybag = QZ_TRY(crypto::parse_keybag(keybag_bytes));
    core::SecretBytes password_bytes(
        std::span(reinterpret_cast<const unsigned char*>(password.data()), password.size()));
    auto class_keys = QZ_TRY(crypto::derive_class_keys(keybag, password_bytes.span()));

    auto class_key = class_keys.find(manifest_key->protection_class);
    if (class_key == class_keys.end())
        return fail_as(ErrorCode::UnlockFailed,
            fmt::format("ManifestKey için uygun koruma sınıfı anahtarı (Class {}) bulunamadı",
                manifest_key->protection_class));
    auto index_key = crypto::aes256_key_unwrap(class_key->second.span(), manifest_key->wrapped_key);
    if (!index_key)
        return fail_as(ErrorCode::UnlockFailed,
            fmt::format(
                "ManifestKey çözülemedi (RFC 3394): {}", crypto::unwrap_error_name(index_key.error())));

    auto stored_index = backup_folder / layout::index_file;
    if (!platform::file_status(stored_index))
        return fail_as(ErrorCode::UnlockFailed, "Manifest.db dosyası bulunamadı");
    auto opened = platform::open_regular(stored_index);
    if (!opened) return platform::fail_os(opened.error(), "Manifest.db okunamadı: ");
    core::UniqueFd source = std::move(*opened);
    auto info = platform::open_file_status(source.get());
    if (!info) return platform::fail_os(info.error(), "Manifest.db okunamadı: ");
    if (info->size == 0 || info->size % crypto::aes_block_bytes != 0)
        return fail_as(ErrorCode::UnlockFailed, "Geçersiz şifreli metin boyutu (16 baytın katı olmalıdır)");

    fs::path scratch;
    if (given_root) {
        scratch = *given_root;
    } else {
        auto made = runtime::scratch_root();
        if (!made)
            return fail_as(ErrorCode::UnlockFailed,
                fmt::format("Geçici klasör oluşturulamadı: {}", made.error().text()));
        scratch = std::move(*made);
    }
    auto folder = QZ_TRY(make_session_folder(scratch));
    // From here the session owns the folder: every failure below removes it.
    auto session = std::make_shared<crypto::UnlockedBackupSession>(folder, std::move(class_keys));
    write_pid_marker(folder);

    // The index is decrypted in pieces straight into the session folder and
    // renamed into place once complete; readers open it only after the
    // session is registered.
    // The plaintext is never longer than the ciphertext: that much room.
    auto room = runtime::reserve_scratch(folder, info->size);
    if (!room) return fail(std::move(room.error()));
    session->keep_room(std::move(*room));
    auto decrypted = crypto::decrypt_file_into(std::move(source), session->manifest_path(), index_key->span(),
        crypto::ExpectedPlaintext::SqliteDatabase);
    if (!decrypted) {
        using Stage = crypto::DecryptFileError::Stage;
        switch (decrypted.error().stage) {
        case Stage::Read:
            return fail(decrypted.error().error.prefixed("Manifest.db okunamadı: "));
        case Stage::Decrypt:
            return fail(decrypted.error().text());
        case Stage::Prefix:
            return fail_as(ErrorCode::UnlockFailed,
                "Çözülen Manifest.db geçerli bir SQLite veri tabanı başlığına sahip değil");
        case Stage::Write:
            if (const auto* sys = decrypted.error().error.sys();
                sys && runtime::is_out_of_room(sys->error_number))
                return fail(runtime::scratch_area_full(folder, decrypted.error().text()));
            return fail(decrypted.error().error.prefixed("Çözülmüş Manifest.db yazılamadı: "));
        }
    }
    log::info(log_target, "unlocked the encrypted backup {} into {}", core::path_to_utf8_lossy(backup_folder),
        core::path_to_utf8_lossy(folder.filename()));
    return session;
}

} // namespace

Result<std::shared_ptr<crypto::UnlockedBackupSession>> create_unlocked_session(
    const fs::path& backup_folder, std::string_view password)
{
    return create_session(backup_folder, password, nullptr);
}

Result<std::shared_ptr<crypto::UnlockedBackupSession>> create_unlocked_session(
    const fs::path& backup_folder, std::string_view password, const fs::path& scratch_root)
{
    return create_session(backup_folder, password, &scratch_root);
}

} // namespace quarnel::backup::format
