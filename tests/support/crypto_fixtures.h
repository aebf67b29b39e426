// Byte helpers and independent references for the backup crypto tests: hex
// text, seeded random bytes, and OpenSSL's own AES-CBC encryption, RFC 3394
// wrap and PBKDF2, which the code under test does not use.
#pragma once

#include "backup_builder.h"

#include <cstdint>
#include <filesystem>
#include <plist/plist.h>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace backup_crypto_test {

using Bytes = std::vector<unsigned char>;

Bytes from_hex(std::string_view hex);
std::string to_hex(std::span<const unsigned char> bytes);
Bytes bytes_of(std::string_view text);
Bytes random_bytes(std::mt19937_64& rng, std::size_t size);

// OpenSSL's EVP AES-256-CBC with PKCS#7 padding (or none, for bad-padding cases).
Bytes reference_cbc_encrypt(std::span<const unsigned char> key, std::span<const unsigned char> iv,
    std::span<const unsigned char> plaintext, bool pad = true);
// OpenSSL's EVP id-aes256-wrap (RFC 3394).
Bytes reference_key_wrap(std::span<const unsigned char> kek, std::span<const unsigned char> key);
// OpenSSL's PKCS5_PBKDF2_HMAC with SHA-1 or SHA-256.
Bytes reference_pbkdf2(bool sha256, std::span<const unsigned char> password,
    std::span<const unsigned char> salt, std::uint32_t iterations, std::size_t length);

// One keybag item: tag, big-endian length, value.
Bytes tlv(std::string_view tag, std::span<const unsigned char> value);
Bytes tlv(std::string_view tag, std::uint32_t value);
Bytes concat(std::initializer_list<Bytes> parts);

// Runs SQL on a new or existing SQLite file (rollback journal, no WAL).
void write_sqlite(const std::filesystem::path& path, const std::string& sql);
// Writes a property list (taking the node) as XML or binary.
using PlistFormat = quarnel::backup_test::PlistFormat;
void write_plist(const std::filesystem::path& path, plist_t root, PlistFormat format);
Bytes plist_bytes(plist_t root, PlistFormat format); // takes the node too
void write_bytes(const std::filesystem::path& path, std::span<const unsigned char> bytes);

} // namespace backup_crypto_test
