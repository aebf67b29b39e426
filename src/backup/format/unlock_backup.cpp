#include "backup/format/unlock_backup.h"

#include "backup/crypto/aes.h"
#include "backup/crypto/file_decryption.h"
#include "backup/crypto/keybag.h"
#include "backup/format/manifest_index.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/files.h"
#include "runtime/scratch_area.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::backup::format {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "quarnel_lib::backup";

std::atomic<std::uint64_t> s_session_counter { 0 };

std::span<const unsigned char> data_value(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_DATA) return {};
    std::uint64_t length = 0;
    const char* data = plist_get_data_ptr(node, &length);
    if (!data) return {};
    return { reinterpret_cast<const unsigned char*>(data), static_cast<std::size_t>(length) };
}

bool is_data(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    return node && plist_get_node_type(node) == PLIST_DATA;
}

bool is_true(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN) return false;
    std::uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

std::string session_folder_name()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = since_epoch.count() < 0
        ? 0
        : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return fmt::format(
        "{}{}_{}_{}", crypto::session_folder_prefix, ::getpid(), s_session_counter.fetch_add(1), nanos);
}

// Made in one step with mode 0700, so that the folder is never open to others
// for a moment; its parent is the private scratch root.
Result<fs::path> make_session_folder(const fs::path& root)
{
    auto folder = root / session_folder_name();
    if (::mkdir(folder.c_str(), 0700) != 0)
        return fail(fmt::format("Geçici klasör oluşturulamadı: {}", os_error_text(errno)));
    ::chmod(folder.c_str(), 0700);
    return folder;
}

void write_pid_marker(const fs::path& folder)
{
    core::UniqueFd fd(::open((folder / ".pid").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.is_open()) return;
    auto text = std::to_string(::getpid());
    [[maybe_unused]] auto written = ::write(fd.get(), text.data(), text.size());
}

Result<std::shared_ptr<crypto::UnlockedBackupSession>> create_session(
    const fs::path& backup_folder, std::string_view password, const fs::path* given_root)
{
    auto manifest = QZ_TRY(read_manifest_plist(backup_folder));
    plist_t root = manifest.get();
    if (!is_true(root, "IsEncrypted")) return fail("Bu yedekleme şifreli değildir");
    if (!is_data(root, "BackupKeyBag")) return fail("Manifest.plist içinde BackupKeyBag verisi bulunamadı");
    if (!is_data(root, "ManifestKey")) return fail("Manifest.plist içinde ManifestKey verisi bulunamadı");
    auto keybag_bytes = data_value(root, "BackupKeyBag");
    auto manifest_key = crypto::split_manifest_key(data_value(root, "ManifestKey"));
    if (!manifest_key) return fail("ManifestKey boyutu geçersiz (en az 40 bayt olmalı)");

    auto keybag = QZ_TRY(crypto::parse_keybag(keybag_bytes));
    core::SecretBytes password_bytes(
        std::span(reinterpret_cast<const unsigned char*>(password.data()), password.size()));
    auto class_keys = QZ_TRY(crypto::derive_class_keys(keybag, password_bytes.span()));

    auto class_key = class_keys.find(manifest_key->protection_class);
    if (class_key == class_keys.end())
        return fail(fmt::format("ManifestKey için uygun koruma sınıfı anahtarı (Class {}) bulunamadı",
            manifest_key->protection_class));
    auto index_key = crypto::aes256_key_unwrap(class_key->second.span(), manifest_key->wrapped_key);
    if (!index_key)
        return fail(fmt::format(
            "ManifestKey çözülemedi (RFC 3394): {}", crypto::unwrap_error_name(index_key.error())));

    auto stored_index = backup_folder / "Manifest.db";
    struct stat info { };
    if (::stat(stored_index.c_str(), &info) != 0) return fail("Manifest.db dosyası bulunamadı");
    auto opened = platform::open_regular_file(stored_index);
    if (!opened) return fail(fmt::format("Manifest.db okunamadı: {}", opened.error().text()));
    core::UniqueFd source = std::move(*opened);
    if (::fstat(source.get(), &info) != 0)
        return fail(fmt::format("Manifest.db okunamadı: {}", os_error_text(errno)));
    if (info.st_size <= 0 || info.st_size % static_cast<off_t>(crypto::aes_block_bytes) != 0)
        return fail("Geçersiz şifreli metin boyutu (16 baytın katı olmalıdır)");

    fs::path scratch;
    if (given_root) {
        scratch = *given_root;
    } else {
        auto made = runtime::scratch_root();
        if (!made) return fail(fmt::format("Geçici klasör oluşturulamadı: {}", made.error().text()));
        scratch = std::move(*made);
    }
    auto folder = QZ_TRY(make_session_folder(scratch));
    // From here the session owns the folder: every failure below removes it.
    auto session = std::make_shared<crypto::UnlockedBackupSession>(folder, std::move(class_keys));
    write_pid_marker(folder);

    // The index is decrypted in pieces straight into the session folder and
    // renamed into place once complete; readers open it only after the
    // session is registered.
    auto decrypted = crypto::decrypt_file_into(std::move(source), session->manifest_path(), index_key->span(),
        crypto::ExpectedPlaintext::SqliteDatabase);
    if (!decrypted) {
        using Stage = crypto::DecryptFileError::Stage;
        switch (decrypted.error().stage) {
        case Stage::Read:
            return fail(fmt::format("Manifest.db okunamadı: {}", decrypted.error().text));
        case Stage::Decrypt:
            return fail(decrypted.error().text);
        case Stage::Prefix:
            return fail("Çözülen Manifest.db geçerli bir SQLite veri tabanı başlığına sahip değil");
        case Stage::Write:
            return fail(fmt::format("Çözülmüş Manifest.db yazılamadı: {}", decrypted.error().text));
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
