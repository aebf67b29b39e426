#include "backup/crypto/key_derivation.h"

#include "backup/crypto/aes.h"
#include "core/bytes.h"

#include <cstddef>
#include <cstring>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarnel::backup::crypto {

namespace {

// The low-level SHA interface is deprecated in OpenSSL 3 but still shipped,
// and it is the only way to reach the bare compression function (with the
// CPU's SHA instructions) without the EVP layer's per-call cost. PBKDF2 needs
// nothing else: after the first iteration every HMAC input is one digest,
// which fits one padded block, so each iteration is exactly two compressions
// starting from the key's precomputed inner and outer states.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Each context keeps the chaining state as consecutive 32-bit words at its
// start; the loop copies it in and out with whole-vector moves, because
// narrow stores followed by the compression's 16-byte loads would stall on
// store forwarding, at a cost comparable to a third of the compression.
struct Sha256 {
    using Context = SHA256_CTX;
    static constexpr std::size_t digest_bytes = SHA256_DIGEST_LENGTH;
    static constexpr std::size_t state_words = 8;
    static void init(Context& c) { SHA256_Init(&c); }
    static void update(Context& c, const void* data, std::size_t n) { SHA256_Update(&c, data, n); }
    static void final(unsigned char* out, Context& c) { SHA256_Final(out, &c); }
    static void compress(Context& c, const unsigned char* block) { SHA256_Transform(&c, block); }
    static unsigned char* state(Context& c) { return reinterpret_cast<unsigned char*>(c.h); }
};

struct Sha1 {
    using Context = SHA_CTX;
    static constexpr std::size_t digest_bytes = SHA_DIGEST_LENGTH;
    static constexpr std::size_t state_words = 5;
    static void init(Context& c) { SHA1_Init(&c); }
    static void update(Context& c, const void* data, std::size_t n) { SHA1_Update(&c, data, n); }
    static void final(unsigned char* out, Context& c) { SHA1_Final(out, &c); }
    static void compress(Context& c, const unsigned char* block) { SHA1_Transform(&c, block); }
    static unsigned char* state(Context& c)
    {
        static_assert(offsetof(SHA_CTX, h0) == 0 && offsetof(SHA_CTX, h4) == 16);
        return reinterpret_cast<unsigned char*>(&c);
    }
};

#pragma GCC diagnostic pop

constexpr std::size_t hash_block_bytes = 64;

using core::load_be32;
using core::store_be32;

std::uint32_t load_native32(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Big-endian bytes of `n` state words (native order in `words`), four at a
// time in vector registers.
void store_be_words(unsigned char* out, const unsigned char* words, std::size_t n)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * i));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1); // swap the halves of each word
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); // swap the bytes of each half
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), v);
    }
#endif
    for (; i < n; ++i)
        store_be32(out + 4 * i, load_native32(words + 4 * i));
}

template<typename Context> void wipe(Context& c)
{
    OPENSSL_cleanse(&c, sizeof c);
}

template<typename Hash>
core::SecretBytes pbkdf2(std::span<const unsigned char> password, std::span<const unsigned char> salt,
    std::uint32_t iterations, std::size_t length)
{
    using Context = typename Hash::Context;
    constexpr std::size_t digest = Hash::digest_bytes;
    constexpr std::size_t words = Hash::state_words;
    if (iterations == 0) iterations = 1;

    // HMAC key block: a key longer than the block is hashed first.
    core::SecretBytes key(hash_block_bytes);
    if (password.size() > hash_block_bytes) {
        Context c;
        Hash::init(c);
        Hash::update(c, password.data(), password.size());
        Hash::final(key.data(), c);
        wipe(c);
    } else if (!password.empty()) {
        std::memcpy(key.data(), password.data(), password.size());
    }
    core::SecretBytes pad(hash_block_bytes);
    Context inner, outer;
    for (std::size_t i = 0; i < hash_block_bytes; ++i)
        pad.data()[i] = key.data()[i] ^ 0x36;
    Hash::init(inner);
    Hash::update(inner, pad.data(), hash_block_bytes);
    for (std::size_t i = 0; i < hash_block_bytes; ++i)
        pad.data()[i] = key.data()[i] ^ 0x5c;
    Hash::init(outer);
    Hash::update(outer, pad.data(), hash_block_bytes);
    std::uint32_t inner_state[words], outer_state[words];
    std::memcpy(inner_state, Hash::state(inner), sizeof inner_state);
    std::memcpy(outer_state, Hash::state(outer), sizeof outer_state);

    // The one message block of every later iteration: a digest, the 0x80
    // marker, zeros and the message length in bits (key block + digest).
    unsigned char message[hash_block_bytes] = {};
    message[digest] = 0x80;
    constexpr std::uint64_t message_bits = (hash_block_bytes + digest) * 8;
    for (int k = 0; k < 8; ++k)
        message[hash_block_bytes - 1 - k] = static_cast<unsigned char>(message_bits >> (8 * k));

    core::SecretBytes out(length);
    unsigned char u[digest];
    std::uint32_t t[words];
    Context work = inner;
    unsigned char* w = Hash::state(work);
    std::size_t produced = 0;
    for (std::uint32_t block = 1; produced < length; ++block) {
        // U1 = HMAC(password, salt || INT(block)).
        unsigned char counter[4];
        store_be32(counter, block);
        Context c = inner;
        Hash::update(c, salt.data(), salt.size());
        Hash::update(c, counter, 4);
        Hash::final(u, c);
        c = outer;
        Hash::update(c, u, digest);
        Hash::final(u, c);
        wipe(c);

        std::memcpy(message, u, digest);
        for (std::size_t k = 0; k < words; ++k)
            t[k] = load_be32(u + 4 * k);
        for (std::uint32_t j = 1; j < iterations; ++j) {
            std::memcpy(w, inner_state, sizeof inner_state);
            Hash::compress(work, message);
            store_be_words(message, w, words);
            std::memcpy(w, outer_state, sizeof outer_state);
            Hash::compress(work, message);
            store_be_words(message, w, words);
            for (std::size_t k = 0; k < words; ++k)
                t[k] ^= load_native32(w + 4 * k);
        }
        for (std::size_t k = 0; k < words; ++k)
            store_be32(u + 4 * k, t[k]);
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
    return out;
}

} // namespace

core::SecretBytes pbkdf2_hmac_sha1(std::span<const unsigned char> password,
    std::span<const unsigned char> salt, std::uint32_t iterations, std::size_t length)
{
    return pbkdf2<Sha1>(password, salt, iterations, length);
}

core::SecretBytes pbkdf2_hmac_sha256(std::span<const unsigned char> password,
    std::span<const unsigned char> salt, std::uint32_t iterations, std::size_t length)
{
    return pbkdf2<Sha256>(password, salt, iterations, length);
}

namespace {

// Devices write 10,000,000 and 10,000. A count far beyond would keep the
// unlock busy for many minutes (0xFFFFFFFF: over half an hour) on a keybag
// that no device wrote, so it is refused before any work.
Result<void> check_iteration_count(std::string_view tag, std::uint32_t count, std::uint32_t limit)
{
    if (count <= limit) return {};
    return fail_as(ErrorCode::UnlockFailed,
        fmt::format("KeyBag içindeki yineleme sayısı çok büyük ({} = {}, en fazla {})", tag, count, limit));
}

} // namespace

Result<core::SecretBytes> derive_password_key(const Keybag& keybag, std::span<const unsigned char> password)
{
    bool has_sha1_stage = keybag.salt && keybag.iterations;
    bool has_sha256_stage = keybag.dp_salt && keybag.dp_iterations;
    if (has_sha256_stage)
        QZ_TRY_VOID(check_iteration_count("DPIC", *keybag.dp_iterations, max_sha256_iterations));
    if (has_sha1_stage) QZ_TRY_VOID(check_iteration_count("ITER", *keybag.iterations, max_sha1_iterations));
    if (has_sha256_stage) {
        auto intermediate = pbkdf2_hmac_sha256(password, *keybag.dp_salt, *keybag.dp_iterations);
        if (!has_sha1_stage) return intermediate;
        return pbkdf2_hmac_sha1(intermediate.span(), *keybag.salt, *keybag.iterations);
    }
    if (has_sha1_stage) return pbkdf2_hmac_sha1(password, *keybag.salt, *keybag.iterations);
    return fail_as(ErrorCode::UnlockFailed,
        "KeyBag içinde parola türetme parametreleri (DPSL/DPIC veya SALT/ITER) bulunamadı");
}

Result<ClassKeyTable> derive_class_keys(const Keybag& keybag, std::span<const unsigned char> password)
{
    auto password_key = QZ_TRY(derive_password_key(keybag, password));
    ClassKeyTable table;
    std::size_t unwrapped = 0;
    for (const auto& entry : keybag.class_entries) {
        if (entry.wrapped_key.size() != wrapped_key_bytes) continue;
        auto key = aes256_key_unwrap(password_key.span(), entry.wrapped_key);
        if (!key) continue;
        table.insert_or_assign(entry.protection_class, std::move(*key));
        ++unwrapped;
    }
    if (unwrapped == 0) return fail(ErrorCode::WrongBackupPassword, "RFC 3394 integrity check failed");
    return table;
}

} // namespace quarnel::backup::crypto
