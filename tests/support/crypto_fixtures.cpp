/*
 * Converts hex, text and numbers to byte vectors, computes expected ciphertexts, wrapped keys and
 * derived keys with OpenSSL, and puts bytes, property lists and SQL data on disk. Nothing is
 * remembered between calls; random bytes come from the caller's generator, so a test repeats with
 * the same seed. write_plist passes its node through plist_bytes, which frees it, and hands the
 * result to write_bytes, which creates missing folders.
 */
#include "crypto_fixtures.h"

#include <cstdlib>
#include <fstream>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <stdexcept>

namespace backup_crypto_test {

Bytes from_hex(std::string_view hex)
{
    Bytes out;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not hex");
    };
    std::string digits;
    // Spaces may stand anywhere, even inside a byte; any other character that is not a hex digit
    // throws once its pair is converted.
    for (char c : hex)
        if (c != ' ') digits.push_back(c);
    // Digits are taken in pairs: "1f" gives 1 * 16 + 15 = 31.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(nibble(digits[i]) * 16 + nibble(digits[i + 1])));
    return out;
}

std::string to_hex(std::span<const unsigned char> bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

Bytes bytes_of(std::string_view text)
{
    return { text.begin(), text.end() };
}

Bytes random_bytes(std::mt19937_64& rng, std::size_t size)
{
    Bytes out(size);
    // One draw per byte, keeping its low 8 bits, so a given generator state yields the same bytes
    // on each run.
    for (auto& b : out)
        b = static_cast<unsigned char>(rng());
    return out;
}

Bytes reference_cbc_encrypt(std::span<const unsigned char> key, std::span<const unsigned char> iv,
    std::span<const unsigned char> plaintext, bool pad)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    // Padding adds 1 to 16 bytes, so 32 spare bytes are enough: a plaintext of 16 bytes becomes
    // 32. The vector is cut to the written length at the end.
    Bytes out(plaintext.size() + 32);
    int n = 0, m = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, plaintext.data(), static_cast<int>(plaintext.size()));
    // With padding off, the final step fails unless the plaintext is a multiple of 16 bytes, and
    // such input ends in this exception.
    if (EVP_EncryptFinal_ex(ctx, out.data() + n, &m) != 1) throw std::runtime_error("encrypt");
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

Bytes reference_key_wrap(std::span<const unsigned char> kek, std::span<const unsigned char> key)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL refuses its wrap ciphers on a context without this flag, so it must be set before
    // the init call.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // A null IV selects the cipher's default initial value, the one an unwrap checks for.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_wrap(), nullptr, kek.data(), nullptr);
    // Wrapping adds one 8-byte block: a 32-byte key becomes 40 bytes.
    Bytes out(key.size() + 8);
    int n = 0, m = 0;
    if (EVP_EncryptUpdate(ctx, out.data(), &n, key.data(), static_cast<int>(key.size())) != 1
        || EVP_EncryptFinal_ex(ctx, out.data() + n, &m) != 1)
        throw std::runtime_error("wrap");
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

Bytes reference_pbkdf2(bool sha256, std::span<const unsigned char> password,
    std::span<const unsigned char> salt, std::uint32_t iterations, std::size_t length)
{
    Bytes out(length);
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
        salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations),
        sha256 ? EVP_sha256() : EVP_sha1(), static_cast<int>(length), out.data());
    return out;
}

Bytes tlv(std::string_view tag, std::span<const unsigned char> value)
{
    Bytes out(tag.begin(), tag.end());
    auto n = static_cast<std::uint32_t>(value.size());
    // The shifts 24, 16, 8 and 0 give the high byte first, so a length of 40 is written as 00 00
    // 00 28.
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<unsigned char>(n >> s));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes tlv(std::string_view tag, std::uint32_t value)
{
    // The number becomes a 4-byte value, 10000 being 00 00 27 10, and goes to the overload for
    // bytes, which puts the length 4 before it.
    Bytes v;
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<unsigned char>(value >> s));
    return tlv(tag, v);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

void write_sqlite(const std::filesystem::path& path, const std::string& sql)
{
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    // Opening creates the file when it does not exist; on an existing one the SQL runs against the
    // tables already there.
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("sqlite open " + path.string());
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message belongs to SQLite, so it is copied before sqlite3_free. The result code is
    // checked last, so that a failing statement still closes the database.
    std::string text = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("sqlite exec: " + text);
}

Bytes plist_bytes(plist_t root, PlistFormat format)
{
    char* data = nullptr;
    std::uint32_t length = 0;
    if (format == PlistFormat::Xml)
        plist_to_xml(root, &data, &length);
    else
        plist_to_bin(root, &data, &length);
    // Copies the library's buffer before it is released; both the buffer and the node are gone on
    // return, so the caller must not use or free root again.
    Bytes out(data, data + length);
    std::free(data);
    plist_free(root);
    return out;
}

void write_plist(const std::filesystem::path& path, plist_t root, PlistFormat format)
{
    write_bytes(path, plist_bytes(root, format));
}

void write_bytes(const std::filesystem::path& path, std::span<const unsigned char> bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state too, so this one check also reports a path
    // that cannot be opened.
    if (!out) throw std::runtime_error("write " + path.string());
}

} // namespace backup_crypto_test
