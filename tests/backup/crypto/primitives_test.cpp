// PBKDF2, RFC 3394 unwrap and AES-256-CBC against published vectors and
// against OpenSSL's own implementations on random inputs.
#include "backup/crypto/aes.h"
#include "backup/crypto/key_derivation.h"
#include "crypto_fixtures.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace backup_crypto_test;

TEST(Pbkdf2, PublishedVectors)
{
    struct Case {
        bool sha256;
        // Counted strings, not char pointers, because one row holds NUL bytes: "pass\0word" is
        // built with length 9, where a plain literal would end after "pass".
        std::string password, salt;
        std::uint32_t iterations;
        const char* expected;
    };
    // SHA-1: RFC 6070. SHA-256: RFC 7914 section 11 and the widely published
    // "password"/"salt" set; each checked with Python's hashlib.
    const Case cases[] = {
        { false, "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6" },
        { false, "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066" },
        { false, "password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633" },
        { false, "password", "salt", 16777216, "ee8b5fbd5898576167fd25b99fd19a2286c8d528" },
        { false, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
            "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038" },
        { false, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
            "56fa6aa75548099dcc37d7f03425e0c3" },
        { true, "password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af" },
        { true, "password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69" },
        { true, "password", "salt", 4096,
            "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a" },
        { true, "passwd", "salt", 1,
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef31"
            "7c71b845b1e30bd509112041d3a19783" },
        { true, "Password", "NaCl", 80000,
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b317"
            "6a272bdebba1d078478f62b397f33c8d" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password + " / " + std::to_string(c.iterations) + (c.sha256 ? " sha256" : " sha1"));
        auto p = bytes_of(c.password), s = bytes_of(c.salt);
        // The expected text sets the output length, two hex digits to a byte: 40 digits ask for 20
        // bytes, one SHA-1 digest, and the 50-digit row asks for 25, so a second digest is needed
        // and cut after 5 bytes.
        std::size_t length = std::string_view(c.expected).size() / 2;
        auto got = c.sha256 ? backup::crypto::pbkdf2_hmac_sha256(p, s, c.iterations, length)
                            : backup::crypto::pbkdf2_hmac_sha1(p, s, c.iterations, length);
        EXPECT_EQ(to_hex(got.span()), c.expected);
    }
}

TEST(Pbkdf2, EqualsOpenSslOnRandomInputs)
{
    // A fixed seed gives the same inputs on each run, so a failure can be repeated; adding or
    // reordering draws changes the inputs of later cases.
    std::mt19937_64 rng(20240601);
    // Password lengths around the HMAC block (64, hashed above it), salts
    // that push the first message past one block, and outputs that are not a
    // whole number of digests.
    const std::size_t password_lengths[] = { 0, 1, 32, 55, 63, 64, 65, 100, 200 };
    // PBKDF2 appends a four-byte block number to the salt. A 51-byte salt makes 55 bytes, which
    // still leaves room for the hash's 9 bytes of padding in a 64-byte block; salts of 55 and 56
    // bytes spill into another block.
    const std::size_t salt_lengths[] = { 0, 8, 20, 51, 55, 56, 64, 120 };
    const std::size_t output_lengths[] = { 1, 20, 32, 33, 64, 100 };
    const std::uint32_t iteration_counts[] = { 1, 2, 3, 17, 1000 };
    int checked = 0;
    for (auto pl : password_lengths)
        for (auto sl : salt_lengths) {
            auto password = random_bytes(rng, pl), salt = random_bytes(rng, sl);
            // Drawn once per pair of lengths, outside the loop over the hashes, so both hashes
            // work on the same password, salt, length and iteration count.
            auto length = output_lengths[rng() % std::size(output_lengths)];
            auto iterations = iteration_counts[rng() % std::size(iteration_counts)];
            for (bool sha256 : { false, true }) {
                SCOPED_TRACE(::testing::Message()
                    << "password " << pl << " salt " << sl << " out " << length << " iter " << iterations
                    << (sha256 ? " sha256" : " sha1"));
                auto got = sha256 ? backup::crypto::pbkdf2_hmac_sha256(password, salt, iterations, length)
                                  : backup::crypto::pbkdf2_hmac_sha1(password, salt, iterations, length);
                EXPECT_EQ(
                    to_hex(got.span()), to_hex(reference_pbkdf2(sha256, password, salt, iterations, length)));
                ++checked;
            }
        }
    // 9 password lengths by 8 salt lengths by 2 hashes. Changing either list means changing this
    // number, which catches loops that run fewer cases than intended.
    EXPECT_EQ(checked, 144);
}

TEST(Pbkdf2, ZeroIterationsComputeOne)
{
    auto p = bytes_of("pw"), s = bytes_of("salt");
    EXPECT_EQ(to_hex(backup::crypto::pbkdf2_hmac_sha1(p, s, 0).span()),
        to_hex(backup::crypto::pbkdf2_hmac_sha1(p, s, 1).span()));
    // No length is passed, and the reference is asked for 32 bytes, so this also pins the SHA-256
    // default to one whole digest.
    EXPECT_EQ(to_hex(backup::crypto::pbkdf2_hmac_sha256(p, s, 0).span()),
        to_hex(reference_pbkdf2(true, p, s, 1, 32)));
}

TEST(KeyUnwrap, Rfc3394VectorsWithA256BitKek)
{
    // RFC 3394 sections 4.3, 4.5 and 4.6.
    auto kek = from_hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    struct Case {
        // Eight bytes longer than the key, for the integrity value the wrap adds: 24 bytes carry a
        // 16-byte key and 40 carry a 32-byte one.
        const char* wrapped;
        const char* key;
    };
    const Case cases[] = {
        { "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7", "00112233445566778899aabbccddeeff" },
        { "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1",
            "00112233445566778899aabbccddeeff0001020304050607" },
        { "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21",
            "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto got = backup::crypto::aes256_key_unwrap(kek, from_hex(c.wrapped));
        ASSERT_TRUE(got);
        EXPECT_EQ(to_hex(got->span()), c.key);
    }
}

// Spoils one thing per case in a correct wrap. The unspoiled pair is unwrapped at the end, which
// shows that the refusals come from the changes and not from a bad starting pair.
TEST(KeyUnwrap, Failures)
{
    std::mt19937_64 rng(7);
    auto kek = random_bytes(rng, 32), key = random_bytes(rng, 32);
    auto wrapped = reference_key_wrap(kek, key);
    auto flipped = wrapped;
    // Byte 17 lies in the third 8-byte block of the 40, so the damage is not in the leading block,
    // yet the integrity check has to notice it.
    flipped[17] ^= 1;
    auto other_kek = kek;
    other_kek[0] ^= 0x80;
    struct Case {
        const char* name;
        Bytes kek, wrapped;
        backup::crypto::UnwrapError error;
        const char* error_name;
    };
    // The short key has 16 bytes. Dropping one byte leaves 39, no multiple of 8. The 16-byte input
    // is a multiple of 8 but has room for one block of key, where RFC 3394 needs at least two, so
    // 24 is the least.
    const Case cases[] = {
        { "WrongKek", other_kek, wrapped, backup::crypto::UnwrapError::IntegrityCheckFailed,
            "IntegrityCheckFailed" },
        { "FlippedBit", kek, flipped, backup::crypto::UnwrapError::IntegrityCheckFailed,
            "IntegrityCheckFailed" },
        { "ShortKek", Bytes(kek.begin(), kek.begin() + 16), wrapped,
            backup::crypto::UnwrapError::InvalidKekLength, "InvalidKekLength" },
        { "NotWholeBlocks", kek, Bytes(wrapped.begin(), wrapped.end() - 1),
            backup::crypto::UnwrapError::InvalidInputLength, "InvalidInputLength" },
        { "TooShort", kek, Bytes(wrapped.begin(), wrapped.begin() + 16),
            backup::crypto::UnwrapError::InvalidInputLength, "InvalidInputLength" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = backup::crypto::aes256_key_unwrap(c.kek, c.wrapped);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        EXPECT_EQ(backup::crypto::unwrap_error_name(got.error()), c.error_name);
    }
    auto good = backup::crypto::aes256_key_unwrap(kek, wrapped);
    ASSERT_TRUE(good);
    EXPECT_EQ(to_hex(good->span()), to_hex(key));
}

TEST(Aes256Cbc, DecryptsWhatOpenSslEncrypts)
{
    std::mt19937_64 rng(11);
    auto key = random_bytes(rng, 32), iv = random_bytes(rng, 16);
    // Sizes on both sides of a block edge. The reference pads, so the ciphertext is longer than
    // the plaintext: 0 and 15 bytes become 16, 16 become 32, and 70000 become 70016.
    for (std::size_t size : { 0, 1, 15, 16, 17, 31, 32, 1000, 70000 }) {
        SCOPED_TRACE(size);
        auto plaintext = random_bytes(rng, size);
        auto ciphertext = reference_cbc_encrypt(key, iv, plaintext);
        auto got = backup::crypto::aes256_cbc_decrypt(key, iv, ciphertext);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, plaintext);

        // The same in uneven pieces through the piecewise decryptor.
        auto decryptor = backup::crypto::Aes256CbcDecryptor::start(key, iv);
        ASSERT_TRUE(decryptor);
        Bytes pieces;
        // Steps run 1, 4, 13, 3, 10, 31 and so on, from 1 to 37 and never 0, so the loop advances.
        // The offset moves by the old step before the next is worked out: 0, 1, 5, 18, which puts
        // the third piece across the block edge at 16.
        for (std::size_t at = 0, step = 1; at < ciphertext.size(); at += step, step = step * 3 % 37 + 1) {
            step = std::min(step, ciphertext.size() - at);
            ASSERT_TRUE(decryptor->update(std::span(ciphertext).subspan(at, step), pieces));
        }
        // Has to follow the last update, since the padding can be judged only once the end is
        // known. Both calls append to the same buffer, so it is compared only after this one.
        ASSERT_TRUE(decryptor->finish(pieces));
        EXPECT_EQ(pieces, plaintext);
    }
}

TEST(Aes256Cbc, RejectsBadLengthAndPadding)
{
    std::mt19937_64 rng(12);
    auto key = random_bytes(rng, 32);
    Bytes iv(16, 0);
    const std::string length_text = "Geçersiz şifreli metin boyutu (16 baytın katı olmalıdır)";
    const std::string padding_text = "AES-256-CBC şifre çözme hatası (dolgu geçersiz): UnpadError";
    // Overwrites the end of a block of 0x41 and encrypts it with padding turned off, so the
    // decryptor takes the tail for padding. A tail of 2, 3, 3 leaves thirteen bytes of 0x41 before
    // it.
    auto block_ending = [&](std::initializer_list<unsigned char> tail) {
        Bytes plain(16, 0x41);
        std::copy(tail.begin(), tail.end(), plain.end() - static_cast<std::ptrdiff_t>(tail.size()));
        return reference_cbc_encrypt(key, iv, plain, false);
    };
    struct Case {
        const char* name;
        Bytes ciphertext;
        std::string error;
    };
    // A padding byte has to be from 1 to 16, which rules out 0 and 17; a final 3 calls for three
    // 3s, but the third byte from the end is 2. Empty input is a multiple of 16 and still refused,
    // as padded text has at least one block.
    const Case cases[] = {
        { "Empty", {}, length_text },
        { "NotBlockMultiple", Bytes(17, 1), length_text },
        { "PadByteZero", block_ending({ 0 }), padding_text },
        { "PadByteSeventeen", block_ending({ 17 }), padding_text },
        { "PadBytesDiffer", block_ending({ 2, 3, 3 }), padding_text },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = backup::crypto::aes256_cbc_decrypt(key, iv, c.ciphertext);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), c.error);
    }
    // Sixteen bytes of value 16 are the longest valid padding, and what an empty plaintext
    // encrypts to, so this succeeds with no bytes where an empty ciphertext fails.
    auto full_block_of_padding
        = backup::crypto::aes256_cbc_decrypt(key, iv, reference_cbc_encrypt(key, iv, Bytes(16, 16), false));
    ASSERT_TRUE(full_block_of_padding);
    EXPECT_TRUE(full_block_of_padding->empty());
}
