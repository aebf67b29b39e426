// The two AES constructions of encrypted backups: AES-256-CBC with PKCS#7
// padding (the index and every file) and AES key unwrap (RFC 3394, the class
// keys, the index key and every file key). Pure computation on OpenSSL; any
// thread; nothing here logs.
#pragma once

#include "core/handles.h"
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace quarnel::backup::crypto {

inline constexpr std::size_t aes256_key_bytes = 32;
inline constexpr std::size_t aes_block_bytes = 16;
// A 32-byte key wrapped by RFC 3394 takes 40 bytes.
inline constexpr std::size_t wrapped_key_bytes = 40;

// Why an unwrap failed; callers branch on IntegrityCheckFailed (a wrong key).
enum class UnwrapError : std::uint8_t {
    InvalidKekLength, // the key-encryption key is not 32 bytes
    InvalidInputLength, // the wrapped data is not 24 or more bytes in whole 8-byte blocks
    IntegrityCheckFailed, // the unwrapped check value is not A6A6A6A6A6A6A6A6
    CipherFailure, // OpenSSL refused the AES operation
};

// The error's name as failure texts show it: "IntegrityCheckFailed", ...
std::string_view unwrap_error_name(UnwrapError error);

// AES key unwrap (RFC 3394, default IV) with a 256-bit key-encryption key.
// The result has 8 bytes less than `wrapped`. The check value is compared in
// constant time.
std::expected<core::SecretBytes, UnwrapError> aes256_key_unwrap(
    std::span<const unsigned char> kek, std::span<const unsigned char> wrapped);

// AES-256-CBC decryption with PKCS#7 padding removed (the last byte n must be
// 1 to 16 and the n last bytes all equal n).
// Fails with "Geçersiz şifreli metin boyutu (16 baytın katı olmalıdır)" for a
// ciphertext of 0 bytes or not a multiple of 16, and with
// "AES-256-CBC şifre çözme hatası (dolgu geçersiz): UnpadError" for bad padding.
Result<std::vector<unsigned char>> aes256_cbc_decrypt(std::span<const unsigned char> key,
    std::span<const unsigned char> iv, std::span<const unsigned char> ciphertext);

// The same decryption in pieces, for files too large to hold in memory.
// Feed the ciphertext with `update` in pieces of any size; each call appends
// the plaintext it can release (the last block is held back until `finish`,
// which checks the total length and the padding with the texts above).
class Aes256CbcDecryptor {
public:
    static Result<Aes256CbcDecryptor> start(
        std::span<const unsigned char> key, std::span<const unsigned char> iv);

    Result<void> update(std::span<const unsigned char> ciphertext, std::vector<unsigned char>& plaintext);
    Result<void> finish(std::vector<unsigned char>& plaintext);
    // Ends without removing padding: the last block is released whole, for
    // data stored block-aligned without any. Fails with the length text only.
    Result<void> finish_unpadded(std::vector<unsigned char>& plaintext);
    // Ciphertext bytes fed so far: the plaintext's length before unpadding.
    std::uint64_t total() const { return m_total; }

private:
    explicit Aes256CbcDecryptor(core::CipherCtx context)
        : m_context(std::move(context))
    {
    }

    core::CipherCtx m_context;
    std::uint64_t m_total = 0; // ciphertext bytes seen
    std::vector<unsigned char> m_partial; // ciphertext not yet a whole block
    std::vector<unsigned char> m_held; // the last plaintext block, held for the padding check
};

} // namespace quarnel::backup::crypto
