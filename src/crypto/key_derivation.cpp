/*
 * Turns a backup password into the table of class keys. derive_password_key runs one or two PBKDF2
 * stages, depending on which parameters the keybag has, and derive_class_keys uses the result to
 * unwrap the keybag's entries. Both PBKDF2 variants share one template, which takes the hash as a
 * policy type and works on the raw compression function. The first iteration of an output block
 * goes through the ordinary hash calls, the later ones through saved states and a single prepared
 * message block. Working buffers that depend on the password are wiped before the template
 * returns.
 */
#include "crypto/key_derivation.h"

#include "crypto/aes.h"

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace quarnel::crypto {

namespace {

// The low-level SHA interface is deprecated in OpenSSL 3 but still shipped,
// and it is the only way to reach the bare compression function (with the
// CPU's SHA instructions) without the EVP layer's per-call cost. PBKDF2 needs
// nothing else: after the first iteration every HMAC input is one digest,
// which fits one padded block, so each iteration is exactly two compressions
// starting from the key's precomputed inner and outer states.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

struct Sha256 {
    using Context = SHA256_CTX;
    static constexpr std::size_t digest_bytes = SHA256_DIGEST_LENGTH;
    static constexpr std::size_t state_words = 8;
    static void init(Context& c) { SHA256_Init(&c); }
    static void update(Context& c, const void* data, std::size_t n) { SHA256_Update(&c, data, n); }
    static void final(unsigned char* out, Context& c) { SHA256_Final(out, &c); }
    static void compress(Context& c, const unsigned char* block) { SHA256_Transform(&c, block); }
    static void get_state(const Context& c, std::uint32_t* w) {
        for (std::size_t i = 0; i < state_words; ++i) w[i] = c.h[i];
    }
    // Replaces the chaining words alone. SHA256_Transform uses neither the context's byte count
    // nor its buffer, so one context can serve all the later iterations.
    static void set_state(Context& c, const std::uint32_t* w) {
        for (std::size_t i = 0; i < state_words; ++i) c.h[i] = w[i];
    }
};

struct Sha1 {
    using Context = SHA_CTX;
    static constexpr std::size_t digest_bytes = SHA_DIGEST_LENGTH;
    static constexpr std::size_t state_words = 5;
    static void init(Context& c) { SHA1_Init(&c); }
    static void update(Context& c, const void* data, std::size_t n) { SHA1_Update(&c, data, n); }
    static void final(unsigned char* out, Context& c) { SHA1_Final(out, &c); }
    static void compress(Context& c, const unsigned char* block) { SHA1_Transform(&c, block); }
    static void get_state(const Context& c, std::uint32_t* w) {
        w[0] = c.h0, w[1] = c.h1, w[2] = c.h2, w[3] = c.h3, w[4] = c.h4;
    }
    static void set_state(Context& c, const std::uint32_t* w) {
        c.h0 = w[0], c.h1 = w[1], c.h2 = w[2], c.h3 = w[3], c.h4 = w[4];
    }
};

#pragma GCC diagnostic pop

// Both hashes work on 64-byte blocks, so the template needs just one constant.
constexpr std::size_t hash_block_bytes = 64;

void store_be32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

std::uint32_t load_be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

template <typename Context>
void wipe(Context& c) {
    // A plain memset on an object about to go out of scope may be dropped by the optimizer;
    // OPENSSL_cleanse is not.
    OPENSSL_cleanse(&c, sizeof c);
}

// Each output block is the XOR of a chain U1, U2 and so on, where each value is the HMAC of the
// one before under the password. Blocks differ only in the counter hashed after the salt.
template <typename Hash>
SecretBytes pbkdf2(std::span<const unsigned char> password, std::span<const unsigned char> salt,
    std::uint32_t iterations, std::size_t length) {
    using Context = typename Hash::Context;
    constexpr std::size_t digest = Hash::digest_bytes;
    constexpr std::size_t words = Hash::state_words;
    // Zero would also run U1 alone, as the loop below starts at 1.
    if (iterations == 0) iterations = 1;

    // HMAC key block: a key longer than the block is hashed first.
    SecretBytes key(hash_block_bytes);
    // An 80-byte password becomes its 20-byte (SHA-1) or 32-byte (SHA-256) digest; one of exactly
    // 64 bytes is used as it is.
    if (password.size() > hash_block_bytes) {
        Context c;
        Hash::init(c);
        Hash::update(c, password.data(), password.size());
        Hash::final(key.data(), c);
        wipe(c);
    } else if (!password.empty()) {
        std::memcpy(key.data(), password.data(), password.size());
    }
    SecretBytes pad(hash_block_bytes);
    Context inner, outer;
    // 0x36 and 0x5c are HMAC's inner and outer pad bytes.
    for (std::size_t i = 0; i < hash_block_bytes; ++i) pad.data()[i] = key.data()[i] ^ 0x36;
    Hash::init(inner);
    Hash::update(inner, pad.data(), hash_block_bytes);
    for (std::size_t i = 0; i < hash_block_bytes; ++i) pad.data()[i] = key.data()[i] ^ 0x5c;
    Hash::init(outer);
    Hash::update(outer, pad.data(), hash_block_bytes);
    // Each context has taken in exactly one full block, so nothing waits in its buffer and the
    // chaining words are its whole state.
    std::uint32_t inner_state[words], outer_state[words];
    Hash::get_state(inner, inner_state);
    Hash::get_state(outer, outer_state);

    // The one message block of every later iteration: a digest, the 0x80
    // marker, zeros and the message length in bits (key block + digest).
    unsigned char message[hash_block_bytes] = {};
    message[digest] = 0x80;
    constexpr std::uint64_t message_bits = (hash_block_bytes + digest) * 8;
    // The length is big-endian in the last eight bytes. SHA-1 has (64 + 20) * 8 = 672 bits, so the
    // block ends in 02 A0; SHA-256 has 768, ending in 03 00.
    for (int k = 0; k < 8; ++k) message[hash_block_bytes - 1 - k] = static_cast<unsigned char>(message_bits >> (8 * k));

    SecretBytes out(length);
    unsigned char u[digest];
    std::uint32_t t[words], w[words];
    Context work = inner;
    std::size_t produced = 0;
    for (std::uint32_t block = 1; produced < length; ++block) {
        // U1 = HMAC(password, salt || INT(block)).
        unsigned char counter[4];
        store_be32(counter, block);
        // Copied, because hashing changes the context and the next output block needs the pristine
        // one.
        Context c = inner;
        Hash::update(c, salt.data(), salt.size());
        Hash::update(c, counter, 4);
        Hash::final(u, c);
        c = outer;
        Hash::update(c, u, digest);
        Hash::final(u, c);
        wipe(c);

        // Only the digest part is overwritten, here and in the loop; the marker and the length
        // behind it must stay.
        std::memcpy(message, u, digest);
        for (std::size_t k = 0; k < words; ++k) t[k] = load_be32(u + 4 * k);
        // U1 is already in t, so 10000 iterations take 9999 rounds.
        for (std::uint32_t j = 1; j < iterations; ++j) {
            Hash::set_state(work, inner_state);
            Hash::compress(work, message);
            Hash::get_state(work, w);
            // The inner digest becomes the outer hash's message. The same padding fits, as both
            // messages are one key block plus one digest long.
            for (std::size_t k = 0; k < words; ++k) store_be32(message + 4 * k, w[k]);
            Hash::set_state(work, outer_state);
            Hash::compress(work, message);
            Hash::get_state(work, w);
            for (std::size_t k = 0; k < words; ++k) {
                store_be32(message + 4 * k, w[k]);
                t[k] ^= w[k];
            }
        }
        for (std::size_t k = 0; k < words; ++k) store_be32(u + 4 * k, t[k]);
        // The last block may be cut: 32 bytes from SHA-1 are 20 of the first block and 12 of the
        // second.
        std::size_t take = std::min(digest, length - produced);
        std::memcpy(out.data() + produced, u, take);
        produced += take;
    }
    wipe(inner);
    wipe(outer);
    wipe(work);
    OPENSSL_cleanse(inner_state, sizeof inner_state);
    OPENSSL_cleanse(outer_state, sizeof outer_state);
    OPENSSL_cleanse(message, sizeof message);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    OPENSSL_cleanse(w, sizeof w);
    return out;
}

} // namespace

SecretBytes pbkdf2_hmac_sha1(std::span<const unsigned char> password, std::span<const unsigned char> salt,
    std::uint32_t iterations, std::size_t length) {
    return pbkdf2<Sha1>(password, salt, iterations, length);
}

SecretBytes pbkdf2_hmac_sha256(std::span<const unsigned char> password, std::span<const unsigned char> salt,
    std::uint32_t iterations, std::size_t length) {
    return pbkdf2<Sha256>(password, salt, iterations, length);
}

// With both parameter sets present, the SHA-256 result serves as the password of the SHA-1 stage,
// and the order matters. With one set, that stage alone gives the key.
Result<SecretBytes> derive_password_key(const Keybag& keybag, std::span<const unsigned char> password) {
    bool has_sha1_stage = keybag.salt && keybag.iterations;
    if (keybag.dp_salt && keybag.dp_iterations) {
        auto intermediate = pbkdf2_hmac_sha256(password, *keybag.dp_salt, *keybag.dp_iterations);
        if (!has_sha1_stage) return intermediate;
        return pbkdf2_hmac_sha1(intermediate.span(), *keybag.salt, *keybag.iterations);
    }
    if (has_sha1_stage) return pbkdf2_hmac_sha1(password, *keybag.salt, *keybag.iterations);
    return fail("KeyBag içinde parola türetme parametreleri (DPSL/DPIC veya SALT/ITER) bulunamadı");
}

Result<ClassKeyTable> derive_class_keys(const Keybag& keybag, std::span<const unsigned char> password) {
    auto password_key = QZ_TRY(derive_password_key(keybag, password));
    ClassKeyTable table;
    std::size_t unwrapped = 0;
    for (const auto& entry : keybag.class_entries) {
        // An entry of another size or one that does not unwrap is passed over, so a single odd
        // entry does not spoil the rest. Where a class occurs twice, the later key replaces the
        // earlier one.
        if (entry.wrapped_key.size() != wrapped_key_bytes) continue;
        auto key = aes256_key_unwrap(password_key.span(), entry.wrapped_key);
        if (!key) continue;
        table.insert_or_assign(entry.protection_class, std::move(*key));
        ++unwrapped;
    }
    // Key unwrapping checks itself, so a wrong password shows as no entry opening at all; one
    // success is enough to accept it.
    if (unwrapped == 0) return fail(ErrorCode::WrongBackupPassword, "RFC 3394 integrity check failed");
    return table;
}

} // namespace quarnel::crypto
