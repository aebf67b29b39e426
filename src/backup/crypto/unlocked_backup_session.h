// One unlocked encrypted backup: its class keys and its private session
// folder under the scratch root, which holds the decrypted index and, under
// "payloads", the files decrypted so far.
//
// Invariants:
//  1. Decrypted data of a session exists only inside its session folder.
//  2. The folder lives exactly as long as the session object: the last
//     reference to go removes it with everything in it (failures ignored),
//     on whichever thread drops that reference.
//  3. Apart from the payload cache, a session never changes after creation.
#pragma once

#include "core/poison_mutex.h"
#include "core/result.h"
#include "backup/crypto/key_derivation.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::backup {

// Session folders are "kqz_decrypted_pid_" + process ID + "_" + a process-wide
// counter + "_" + the wall-clock time in nanoseconds, directly in the scratch
// root, mode 0700, with a ".pid" file holding the process ID (no line end) for
// the start-up sweep.
inline constexpr std::string_view session_folder_prefix = "kqz_decrypted_pid_";

class UnlockedBackupSession {
public:
    // Takes over a session folder that has just been made.
    UnlockedBackupSession(std::filesystem::path scratch_folder, crypto::ClassKeyTable class_keys);
    ~UnlockedBackupSession();
    UnlockedBackupSession(const UnlockedBackupSession&) = delete;
    UnlockedBackupSession& operator=(const UnlockedBackupSession&) = delete;

    const std::filesystem::path& scratch_folder() const { return m_scratch_folder; }
    // The decrypted index, scratch_folder + "Manifest.db".
    std::filesystem::path manifest_path() const { return m_scratch_folder / "Manifest.db"; }
    // Where decrypted files go, each under its file ID.
    std::filesystem::path payloads_folder() const { return m_scratch_folder / "payloads"; }
    const crypto::ClassKeyTable& class_keys() const { return m_class_keys; }

    // The path made earlier for `file_id`; none when there is none or the cache
    // lock is broken. Holds the cache lock only for the lookup.
    std::optional<std::filesystem::path> cached_payload(std::string_view file_id) const;
    // Remembers (or replaces) the path of `file_id`; skipped when the lock is broken.
    void remember_payload(std::string file_id, std::filesystem::path path);

private:
    std::filesystem::path m_scratch_folder;
    crypto::ClassKeyTable m_class_keys;
    mutable PoisonMutex m_cache_mutex;
    std::map<std::string, std::filesystem::path, std::less<>> m_payload_cache; // guarded by m_cache_mutex
};

// Unlocks the backup in `backup_folder` with `password` (its UTF-8 bytes; may
// be empty): reads Manifest.plist, derives the class keys, unwraps the index
// key and decrypts Manifest.db into a new session folder in the scratch root
// (or in `scratch_root` when given). Blocks for the whole key derivation
// (seconds with real iteration counts); any thread but the main one.
//
// Fails, in this order, with "Manifest.plist bulunamadı", "Manifest.plist
// okunamadı: {}", "Manifest.plist geçerli bir sözlük değil", "Bu yedekleme
// şifreli değildir", "Manifest.plist içinde BackupKeyBag verisi bulunamadı",
// "Manifest.plist içinde ManifestKey verisi bulunamadı", "ManifestKey boyutu
// geçersiz (en az 40 bayt olmalı)", the texts of parse_keybag and
// derive_class_keys (KQZ::WRONG_BACKUP_PASSWORD::RFC 3394 integrity check
// failed for a wrong password), "ManifestKey için uygun koruma sınıfı anahtarı
// (Class {}) bulunamadı", "ManifestKey çözülemedi (RFC 3394): {}", "Manifest.db
// dosyası bulunamadı", "Manifest.db okunamadı: {}", the length text of
// aes256_cbc_decrypt, "Geçici klasör oluşturulamadı: {}", the padding text of
// aes256_cbc_decrypt, "Çözülen Manifest.db geçerli bir SQLite veri tabanı
// başlığına sahip değil" and "Çözülmüş Manifest.db yazılamadı: {}". A failure
// leaves no session folder behind. No text contains the password.
Result<std::shared_ptr<UnlockedBackupSession>> create_unlocked_session(
    const std::filesystem::path& backup_folder, std::string_view password);
Result<std::shared_ptr<UnlockedBackupSession>> create_unlocked_session(
    const std::filesystem::path& backup_folder, std::string_view password, const std::filesystem::path& scratch_root);

} // namespace quarnel::backup
