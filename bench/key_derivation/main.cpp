// The key derivation of an unlock with the iteration counts of a current
// device (10,000,000 PBKDF2-HMAC-SHA256 + 10,000 PBKDF2-HMAC-SHA1), measured
// against OpenSSL's own PKCS5_PBKDF2_HMAC on the same input in the same run.
//
//   bench_key_derivation [DPIC ITER [ROUNDS]]
//
// The two run in turn for ROUNDS rounds (default 3) and the fastest time of
// each counts, so that a busy machine skews the ratio less. Prints both times
// and their ratio (ours / OpenSSL's; lower is faster) beside its target. It never fails on a
// number; it fails only when the two disagree.
//
// With the iteration counts of a current device (the default), then the
// unlock as the page calls it: unlock_encrypted_backup of a generated backup
// of those counts, in a process of its own (quarnel-invoke: the derivation,
// the unwraps and the decryption of the index), fastest of ROUNDS, against
// the same OpenSSL reference ("command" row).
#include "backup/crypto/key_derivation.h"
#include "backup/crypto/keybag.h"
#include "backupgen.h"
#include "bench_target.h"
#include "temp_home.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <vector>

using namespace quarnel;
namespace qt = quarnel::testing;
using Bytes = std::vector<unsigned char>;

namespace {

// Both stages together at most half of OpenSSL's own PBKDF2 on the same input.
constexpr double target_ratio = 0.5;

Bytes tlv(const char* tag, const Bytes& value)
{
    Bytes out(tag, tag + 4);
    auto n = static_cast<std::uint32_t>(value.size());
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<unsigned char>(n >> s));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes be32(std::uint32_t v)
{
    return { static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v) };
}

Bytes random_bytes(std::size_t n)
{
    Bytes b(n);
    RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

Bytes openssl_pbkdf2(const EVP_MD* md, const Bytes& password, const Bytes& salt, std::uint32_t iterations)
{
    Bytes out(32);
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
        salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations), md, 32, out.data());
    return out;
}

Bytes openssl_wrap(const Bytes& kek, const Bytes& key)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    EVP_EncryptInit_ex(ctx, EVP_aes_256_wrap(), nullptr, kek.data(), nullptr);
    Bytes out(key.size() + 8);
    int n = 0, m = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, key.data(), static_cast<int>(key.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    std::uint32_t dpic = 10'000'000, iter = 10'000;
    int rounds = 3;
    if (argc >= 3) {
        dpic = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
        iter = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    }
    if (argc >= 4) rounds = std::max(1, std::atoi(argv[3]));
    Bytes password = { 'p', 'w' };
    Bytes dpsl = random_bytes(20), salt = random_bytes(20);

    auto reference = [&] {
        auto intermediate = openssl_pbkdf2(EVP_sha256(), password, dpsl, dpic);
        return openssl_pbkdf2(EVP_sha1(), intermediate, salt, iter);
    };
    auto reference_key = reference();

    // A keybag as devices write it, its eleven class keys wrapped under the key.
    Bytes keybag;
    auto append = [&](const Bytes& item) { keybag.insert(keybag.end(), item.begin(), item.end()); };
    append(tlv("VERS", be32(4)));
    append(tlv("TYPE", be32(1)));
    append(tlv("SALT", salt));
    append(tlv("ITER", be32(iter)));
    append(tlv("DPIC", be32(dpic)));
    append(tlv("DPSL", dpsl));
    for (std::uint32_t c = 1; c <= 11; ++c) {
        append(tlv("CLAS", be32(c)));
        append(tlv("WRAP", be32(2)));
        append(tlv("WPKY", openssl_wrap(reference_key, random_bytes(32))));
    }
    auto parsed = backup::crypto::parse_keybag(keybag);
    if (!parsed) return 1;

    double reference_seconds = 1e300, our_seconds = 1e300;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        auto again = reference();
        reference_seconds = std::min(reference_seconds, seconds_since(start));
        start = std::chrono::steady_clock::now();
        auto keys = backup::crypto::derive_class_keys(*parsed, password);
        our_seconds = std::min(our_seconds, seconds_since(start));
        if (!keys || keys->size() != 11 || again != reference_key) {
            std::fprintf(stderr, "derive_class_keys disagrees with OpenSSL: %s\n",
                keys ? "keys missing" : keys.error().text().c_str());
            return 1;
        }
    }
    std::printf("key derivation, DPIC %u + ITER %u iterations, fastest of %d rounds\n", dpic, iter, rounds);
    std::printf("  OpenSSL PKCS5_PBKDF2_HMAC (both stages): %.3f s\n", reference_seconds);
    std::printf("  derive_class_keys (both stages, 11 unwraps): %.3f s\n", our_seconds);
    std::printf("  derive_class_keys / OpenSSL: %s\n",
        qt::ratio_against_target(our_seconds / reference_seconds, target_ratio).c_str());
    std::fflush(stdout);

    // The generated backup's keybag has a current device's counts.
    if (dpic != 10'000'000 || iter != 10'000) return 0;
    qt::TempHome home;
    auto generated = qt::generate_backups({ { "preset", "encrypted-real-iterations" } }, home.root() / "gen");
    if (!generated) {
        std::fprintf(stderr, "cannot generate the backup: %s\n", generated.error().c_str());
        return 2;
    }
    const auto& backup = generated->backups.front();
    double command_seconds = 1e300;
    for (int round = 0; round < rounds; ++round)
        command_seconds = std::min(command_seconds,
            qt::must_run_command("unlock_encrypted_backup",
                { { "backupPath", backup.path.string() }, { "password", "test-password" },
                    { "saveToKeychain", false } },
                home.root() / "unlock-answer.json")
                .answer_seconds);
    std::printf("  command: unlock_encrypted_backup (its own process), fastest of %d: %.3f s\n", rounds,
        command_seconds);
    std::printf("  command / OpenSSL: %s\n",
        qt::ratio_against_target(command_seconds / reference_seconds, 0).c_str());
    return 0;
}
