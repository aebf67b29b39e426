// From a backup password to the class keys of the backup's keybag:
// PBKDF2-HMAC-SHA256 over DPSL/DPIC, then PBKDF2-HMAC-SHA1 over SALT/ITER, then
// RFC 3394 unwrap of every class key. Pure computation that runs the keybag's
// iteration counts in full (about ten million on current devices); it blocks
// its thread for that long. Any thread; nothing here logs.
#pragma once

#include "backup/crypto/keybag.h"
#include "core/handles.h"
#include "core/result.h"

#include <cstdint>
#include <map>
#include <span>

namespace quarnel::backup::crypto {

// Protection class -> its 32-byte class key; keys are wiped when they go.
using ClassKeyTable = std::map<std::uint32_t, core::SecretBytes>;

// PBKDF2 (RFC 8018) with HMAC-SHA1 / HMAC-SHA256; `length` bytes of output.
// An iteration count of 0 computes one iteration. Equal to OpenSSL's
// PKCS5_PBKDF2_HMAC, with each iteration costing two hash compressions over
// precomputed HMAC states.
core::SecretBytes pbkdf2_hmac_sha1(std::span<const unsigned char> password,
    std::span<const unsigned char> salt, std::uint32_t iterations, std::size_t length = 32);
core::SecretBytes pbkdf2_hmac_sha256(std::span<const unsigned char> password,
    std::span<const unsigned char> salt, std::uint32_t iterations, std::size_t length = 32);

// The highest iteration counts accepted for the SHA-256 stage (DPIC) and the
// SHA-1 stage (ITER): ten times and a thousand times what devices write.
inline constexpr std::uint32_t max_sha256_iterations = 100'000'000;
inline constexpr std::uint32_t max_sha1_iterations = 10'000'000;

// The password key: with DPSL and DPIC the SHA-256 stage, followed by the SHA-1
// stage when SALT and ITER are there too; with only SALT and ITER the SHA-1
// stage alone. Fails with "KeyBag içinde parola türetme parametreleri
// (DPSL/DPIC veya SALT/ITER) bulunamadı" when neither pair is complete, and,
// before any work, with "KeyBag içindeki yineleme sayısı çok büyük (DPIC = N,
// en fazla 100000000)" or "(ITER = N, en fazla 10000000)" for a count of a
// stage that would run above its limit.
Result<core::SecretBytes> derive_password_key(const Keybag& keybag, std::span<const unsigned char> password);

// Unwraps every class entry whose wrapped key has 40 bytes with the password
// key; entries that fail the integrity check are skipped, and a later entry of
// a class replaces an earlier one. The derivation failure above passes
// through; no key at all fails with KQZ::WRONG_BACKUP_PASSWORD::RFC 3394
// integrity check failed (a wrong password, or a keybag without usable keys).
Result<ClassKeyTable> derive_class_keys(const Keybag& keybag, std::span<const unsigned char> password);

} // namespace quarnel::backup::crypto
