/*
 * Unwraps wrapped keys and decrypts AES-256-CBC data on raw OpenSSL block contexts. The CBC class
 * is a stream: start sets key and IV, update takes pieces that need not end on a block boundary,
 * and one of the two finish methods ends it. Between calls m_partial keeps ciphertext short of a
 * block and m_held the newest decrypted block, which may carry padding, so the output lags behind
 * the input. aes256_cbc_decrypt runs the whole sequence over one buffer.
 */
#include "backup/crypto/aes.h"

#include <array>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace quarnel::backup::crypto {

namespace {

constexpr std::string_view bad_length_text = "Geçersiz şifreli metin boyutu (16 baytın katı olmalıdır)";
constexpr std::string_view bad_padding_text = "AES-256-CBC şifre çözme hatası (dolgu geçersiz): UnpadError";

// The initial value of RFC 3394. The check register must come back to it after unwinding;
// otherwise the key-encryption key or the wrapped bytes are wrong.
constexpr std::array<unsigned char, 8> default_wrap_iv = { 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6 };

// A decryption context for raw AES blocks (ECB or CBC), padding off: the
// padding rule of backups is checked by hand so that its failure has one text.
core::CipherCtx new_decrypt_context(
    const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv)
{
    core::CipherCtx context(EVP_CIPHER_CTX_new());
    if (!context || EVP_DecryptInit_ex(context.get(), cipher, nullptr, key, iv) != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        // OpenSSL queues errors per thread; clearing them keeps this failure from surfacing in a
        // later, unrelated call.
        ERR_clear_error();
        return nullptr;
    }
    return context;
}

} // namespace

std::string_view unwrap_error_name(UnwrapError error)
{
    switch (error) {
    case UnwrapError::InvalidKekLength:
        return "InvalidKekLength";
    case UnwrapError::InvalidInputLength:
        return "InvalidInputLength";
    case UnwrapError::IntegrityCheckFailed:
        return "IntegrityCheckFailed";
    case UnwrapError::CipherFailure:
        return "CipherFailure";
    }
    return "CipherFailure";
}

std::expected<core::SecretBytes, UnwrapError> aes256_key_unwrap(
    std::span<const unsigned char> kek, std::span<const unsigned char> wrapped)
{
    if (kek.size() != aes256_key_bytes) return std::unexpected(UnwrapError::InvalidKekLength);
    // The shortest input is the 8-byte check value and two 8-byte key blocks. The result is 8
    // bytes shorter than the input: 40 wrapped bytes give n = 4 and a 32-byte key.
    if (wrapped.size() < 24 || wrapped.size() % 8 != 0)
        return std::unexpected(UnwrapError::InvalidInputLength);
    auto context = new_decrypt_context(EVP_aes_256_ecb(), kek.data(), nullptr);
    if (!context) return std::unexpected(UnwrapError::CipherFailure);

    // RFC 3394 section 2.2.2, the index form: A is the check register, R the
    // n 64-bit key blocks, unwound over six rounds.
    const std::size_t n = wrapped.size() / 8 - 1;
    core::SecretBytes a(8);
    core::SecretBytes r(wrapped.subspan(8));
    std::memcpy(a.data(), wrapped.data(), 8);
    core::SecretBytes block(16);
    for (int j = 5; j >= 0; --j) {
        // The index is unsigned, so it runs from n to 1 and the blocks are addressed by i - 1; a
        // loop down to 0 would wrap round and not end.
        for (std::size_t i = n; i >= 1; --i) {
            // Wrapping counts its steps upwards, so undoing it must count down: with n = 4, t
            // starts at 4 * 5 + 4 = 24 and ends at 4 * 0 + 1 = 1.
            std::uint64_t t = n * static_cast<std::uint64_t>(j) + i;
            std::memcpy(block.data(), a.data(), 8);
            // Mixes t into the check half as a big-endian number: k = 0 changes byte 7, the
            // lowest. For t = 24 that is the only byte that changes.
            for (int k = 0; k < 8; ++k)
                block.data()[7 - k] ^= static_cast<unsigned char>(t >> (8 * k));
            std::memcpy(block.data() + 8, r.data() + (i - 1) * 8, 8);
            int produced = 0;
            // Decrypts in place. ECB carries nothing from block to block, so one context serves
            // all the steps.
            if (EVP_DecryptUpdate(context.get(), block.data(), &produced, block.data(), 16) != 1
                || produced != 16) {
                ERR_clear_error();
                return std::unexpected(UnwrapError::CipherFailure);
            }
            std::memcpy(a.data(), block.data(), 8);
            std::memcpy(r.data() + (i - 1) * 8, block.data() + 8, 8);
        }
    }
    // Compared in constant time, so the duration does not tell how many bytes matched. On a
    // mismatch the unwound key bytes are not returned.
    if (CRYPTO_memcmp(a.data(), default_wrap_iv.data(), 8) != 0)
        return std::unexpected(UnwrapError::IntegrityCheckFailed);
    return r;
}

Result<Aes256CbcDecryptor> Aes256CbcDecryptor::start(
    std::span<const unsigned char> key, std::span<const unsigned char> iv)
{
    // OpenSSL gets bare pointers without lengths, so a shorter span would be read past its end.
    if (key.size() != aes256_key_bytes || iv.size() != aes_block_bytes)
        return fail("AES-256-CBC needs a 32-byte key and a 16-byte IV");
    auto context = new_decrypt_context(EVP_aes_256_cbc(), key.data(), iv.data());
    if (!context) return fail("AES-256-CBC could not be set up");
    return Aes256CbcDecryptor(std::move(context));
}

// Appends the plaintext that is certain not to be the last block. On a cipher failure `plaintext`
// goes back to its former length, but the decryptor's own state is not rolled back, so the stream
// cannot be continued.
Result<void> Aes256CbcDecryptor::update(
    std::span<const unsigned char> ciphertext, std::vector<unsigned char>& plaintext)
{
    m_total += ciphertext.size();
    // Whole blocks go through the cipher; a tail shorter than a block waits
    // for the next piece.
    std::vector<unsigned char> input;
    if (!m_partial.empty()) {
        // With 10 bytes waiting and 20 arriving, fill is 6: the completed block moves to `input`,
        // and the 14 bytes left become the new m_partial.
        std::size_t fill = std::min(ciphertext.size(), aes_block_bytes - m_partial.size());
        m_partial.insert(
            m_partial.end(), ciphertext.begin(), ciphertext.begin() + static_cast<std::ptrdiff_t>(fill));
        ciphertext = ciphertext.subspan(fill);
        if (m_partial.size() < aes_block_bytes) return {};
        input.swap(m_partial);
    }
    std::size_t whole = ciphertext.size() / aes_block_bytes * aes_block_bytes;
    m_partial.assign(ciphertext.begin() + static_cast<std::ptrdiff_t>(whole), ciphertext.end());
    ciphertext = ciphertext.first(whole);
    // Without a new whole block nothing may be released. Going on with m_held still empty would
    // take the caller's earlier output for the held block, or reach before the start of an empty
    // vector.
    if (input.empty() && ciphertext.empty()) return {};

    // Output order: the block held from before, then everything new but the
    // newest block, which is held until the next call or the end.
    std::size_t start = plaintext.size();
    // Empty on the first block-bearing call. If that call brings 48 bytes, 32 are released and 16
    // held; 16 more bytes then release the held block and take its place.
    plaintext.insert(plaintext.end(), m_held.begin(), m_held.end());
    std::size_t base = plaintext.size();
    plaintext.resize(base + input.size() + ciphertext.size());
    int produced = 0;
    bool ok = true;
    // The completed block comes before the rest in the stream and must be decrypted first, because
    // CBC chains each block to the ciphertext before it.
    if (!input.empty())
        ok = EVP_DecryptUpdate(m_context.get(), plaintext.data() + base, &produced, input.data(),
                 static_cast<int>(input.size()))
                == 1
            && produced == static_cast<int>(input.size());
    // OpenSSL takes an int length: feed very large spans in slices.
    std::size_t offset = base + input.size();
    // A multiple of 16, so each slice ends on a block boundary and yields as many bytes as it
    // takes; the context carries the chain from slice to slice.
    constexpr std::size_t slice = std::size_t(1) << 30;
    for (std::size_t done = 0; ok && done < ciphertext.size(); done += slice) {
        std::size_t len = std::min(slice, ciphertext.size() - done);
        ok = EVP_DecryptUpdate(m_context.get(), plaintext.data() + offset + done, &produced,
                 ciphertext.data() + done, static_cast<int>(len))
                == 1
            && produced == static_cast<int>(len);
    }
    if (!ok) {
        ERR_clear_error();
        plaintext.resize(start);
        return fail("AES-256-CBC decryption failed");
    }
    m_held.assign(plaintext.end() - static_cast<std::ptrdiff_t>(aes_block_bytes), plaintext.end());
    // Wiped before the resize, since shrinking a vector leaves the old bytes in its storage.
    OPENSSL_cleanse(plaintext.data() + plaintext.size() - aes_block_bytes, aes_block_bytes);
    plaintext.resize(plaintext.size() - aes_block_bytes);
    return {};
}

Result<void> Aes256CbcDecryptor::finish(std::vector<unsigned char>& plaintext)
{
    // A total that is a multiple of 16 also means m_partial is empty. After a successful finish
    // m_held is empty, so a second call fails here.
    if (m_total == 0 || m_total % aes_block_bytes != 0 || m_held.size() != aes_block_bytes)
        return fail(std::string(bad_length_text));
    // The last byte gives the padding length n, from 1 to 16, and the last n bytes must all equal
    // it. A block ending in 3, 3, 3 releases 13 bytes; one of sixteen 16s releases none. On a
    // failure, plaintext from earlier updates stays in the caller's vector.
    unsigned n = m_held.back();
    bool valid = n >= 1 && n <= aes_block_bytes;
    for (unsigned k = 0; valid && k < n; ++k)
        valid = m_held[aes_block_bytes - 1 - k] == n;
    if (!valid) return fail(std::string(bad_padding_text));
    plaintext.insert(plaintext.end(), m_held.begin(), m_held.end() - n);
    OPENSSL_cleanse(m_held.data(), m_held.size());
    m_held.clear();
    return {};
}

// Ends the stream without looking at padding: the held block is released whole, so the output is
// as long as the input.
Result<void> Aes256CbcDecryptor::finish_unpadded(std::vector<unsigned char>& plaintext)
{
    if (m_total == 0 || m_total % aes_block_bytes != 0 || m_held.size() != aes_block_bytes)
        return fail(std::string(bad_length_text));
    plaintext.insert(plaintext.end(), m_held.begin(), m_held.end());
    OPENSSL_cleanse(m_held.data(), m_held.size());
    m_held.clear();
    return {};
}

Result<std::vector<unsigned char>> aes256_cbc_decrypt(std::span<const unsigned char> key,
    std::span<const unsigned char> iv, std::span<const unsigned char> ciphertext)
{
    // Checked before start, so a bad length is reported ahead of a bad key or IV size.
    if (ciphertext.empty() || ciphertext.size() % aes_block_bytes != 0)
        return fail(std::string(bad_length_text));
    auto decryptor = QZ_TRY(Aes256CbcDecryptor::start(key, iv));
    std::vector<unsigned char> plaintext;
    // Room for the whole output up front: the vector does not grow later, which would leave copies
    // of plaintext in freed memory.
    plaintext.reserve(ciphertext.size());
    QZ_TRY_VOID(decryptor.update(ciphertext, plaintext));
    QZ_TRY_VOID(decryptor.finish(plaintext));
    return plaintext;
}

} // namespace quarnel::backup::crypto
