// The encryption of one stored file (and of the index) of an encrypted
// backup: the wrapped key with its protection class, and the decryption of
// the AES-256-CBC content (all-zero IV, PKCS#7) into a file of its own.
// Any thread; blocking on the file system; nothing here logs a key.
#pragma once

#include "core/handles.h"
#include "core/result.h"
#include "platform/sys_error.h"

#include "core/command_error.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace quarnel::backup::crypto {

// A key wrapped under the class key of `protection_class`.
struct ClassWrappedKey {
    std::uint32_t protection_class = 0;
    std::array<unsigned char, 40> wrapped_key {};
};

// "ManifestKey": 44 bytes or more are a 4-byte little-endian protection class
// (04 00 00 00 is class 4) and the wrapped key (bytes from 44 on are
// ignored); 40 to 43 bytes are the wrapped key alone, of class 3; fewer
// bytes answer none.
std::optional<ClassWrappedKey> split_manifest_key(std::span<const unsigned char> manifest_key);

// The wrapped file key in a file's metadata (the `file` column of the index):
// a keyed archive whose root object's "EncryptionKey" refers (by UID) to an
// object whose "NS.data" holds the little-endian class and the wrapped key.
// The first "EncryptionKey" of 44 bytes or more wins, sought in the root
// dictionary and then in each dictionary of "$objects", whether it is the data
// itself or a reference to it. None when the metadata is no property list or
// holds no such key.
std::optional<ClassWrappedKey> find_wrapped_file_key(std::span<const unsigned char> metadata);

// Why decrypting a file into place failed, for callers with texts per stage.
struct DecryptFileError {
    enum class Stage : std::uint8_t {
        Read, // the stored file cannot be read (the system error, told as its OS text)
        Decrypt, // bad length or padding (text: from aes256_cbc_decrypt)
        Prefix, // the plaintext is not the expected kind (no SQLite header)
        Write, // the destination cannot be written (the system error, told as its OS text)
    };
    Stage stage;
    core::CommandError error;

    const std::string& text() const { return error.text(); }
};

// What the plaintext of a decryption must be.
enum class ExpectedPlaintext : std::uint8_t {
    // Any content, PKCS#7 padded: every file of a backup.
    AnyFile,
    // An SQLite database (the index): it must begin with "SQLite format 3"
    // and a NUL, which is checked on the first piece, before anything is
    // written. Some tools that write or re-encrypt backups store the index
    // block-aligned without padding; when the plaintext is exactly as long as
    // the page size times the page count of its header, it is a whole
    // database and is taken as it stands. Otherwise PKCS#7 applies.
    SqliteDatabase,
};

// Decrypts `source` (AES-256-CBC under `key`, all-zero IV) into
// `destination`, in pieces, so that files of any size do not fill memory.
// The plaintext goes to a temporary name beside the destination (mode 0600)
// and is renamed into place only when it is complete and checked, so a reader
// never sees half a file; on failure nothing is left. The source is opened
// only when it is a regular file, and never blocks on the open.
std::expected<void, DecryptFileError> decrypt_file_into(const std::filesystem::path& source,
    const std::filesystem::path& destination, std::span<const unsigned char> key,
    ExpectedPlaintext expected = ExpectedPlaintext::AnyFile);
// The same from a stored file already open for reading (consumed).
std::expected<void, DecryptFileError> decrypt_file_into(core::UniqueFd source,
    const std::filesystem::path& destination, std::span<const unsigned char> key,
    ExpectedPlaintext expected = ExpectedPlaintext::AnyFile);

// Where decrypted pieces go, in order: a failure stops the decryption
// (reported as Stage::Write with its system error).
using PlaintextSink = std::function<platform::SysResult<void>(std::span<const std::byte>)>;

// Decrypts the stored file open in `source` (AES-256-CBC under `key`,
// all-zero IV, PKCS#7) from where it stands to its end, handing the
// plaintext to `sink` piece by piece as it is read: what an export writes
// straight into its destination, and a thumbnail into memory, without a
// copy anywhere else. Memory stays at one read piece. The last piece is
// handed on only once the padding is checked, so a sink that sees success
// has the whole file; on failure it has seen a prefix of it at most.
// Answers the plaintext's length.
std::expected<std::uint64_t, DecryptFileError> decrypt_stream(
    int source, std::span<const unsigned char> key, const PlaintextSink& sink);

} // namespace quarnel::backup::crypto
