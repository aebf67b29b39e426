// Unlocking an encrypted backup: from its folder and password to the
// UnlockedBackupSession that holds its class keys and its decrypted index.
#pragma once

#include "backup/crypto/unlocked_backup_session.h"
#include "core/result.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace quarnel::backup::format {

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
// başlığına sahip değil" and "Çözülmüş Manifest.db yazılamadı: {}". Those
// found here, in the keybag and in the key derivation (the keys, the index's
// size and header, the temporary folder) carry UNLOCK_FAILED beside the text.
// A failure leaves no session folder behind. No text contains the password.
Result<std::shared_ptr<crypto::UnlockedBackupSession>> create_unlocked_session(
    const std::filesystem::path& backup_folder, std::string_view password);
Result<std::shared_ptr<crypto::UnlockedBackupSession>> create_unlocked_session(
    const std::filesystem::path& backup_folder, std::string_view password,
    const std::filesystem::path& scratch_root);

} // namespace quarnel::backup::format
