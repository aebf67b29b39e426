/*
 * Decrypts stored backup files with AES-256-CBC, into a destination file or into a caller's sink,
 * and extracts the wrapped key and protection class that belong to such a file. The key functions
 * only locate and copy bytes; the decrypting functions expect a key that is already unwrapped.
 * Both decryption paths run the same loop: read a piece, feed the decryptor, pass on what it
 * released. After the last read they finish the decryptor, which may still reject the data, before
 * the remaining plaintext goes out. Each error carries the stage at which it arose.
 */
#include "backup/crypto/file_decryption.h"

#include "backup/crypto/aes.h"
#include "core/bytes.h"
#include "core/command_error.h"
#include "core/plist.h"
#include "platform/files/descriptors.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/sys_error.h"

#include <atomic>
#include <cstring>
#include <fmt/format.h>
#include <vector>

namespace quarnel::backup::crypto {

namespace fs = std::filesystem;

namespace {

// 4 bytes of protection class plus the 40 bytes of the wrapped key.
constexpr std::size_t class_prefixed_key_bytes = 44;
constexpr std::size_t read_piece_bytes = 1 << 20;

// Devices write the class in front of a wrapped key little-endian, unlike
// every integer of the keybag.
using core::load_le32;

// Requires at least 44 bytes, which the callers check: nothing here tests the length before 4
// bytes are read and the next 40 copied.
ClassWrappedKey class_prefixed(std::span<const unsigned char> bytes)
{
    ClassWrappedKey key;
    key.protection_class = load_le32(bytes.data());
    std::memcpy(key.wrapped_key.data(), bytes.data() + 4, key.wrapped_key.size());
    return key;
}

// Null becomes an empty span, which the callers' length checks then turn down. The span only
// borrows the bytes, so it must not outlive the property list.
std::span<const unsigned char> data_bytes(const core::PlistData* data)
{
    if (!data) return {};
    return { reinterpret_cast<const unsigned char*>(data->data()), data->size() };
}

// An "EncryptionKey" value: the data itself, or (in the keyed archives that
// devices write) a UID naming the object in "$objects" that holds it, either
// as data or as the "NS.data" of an NSData object.
std::span<const unsigned char> encryption_key_bytes(
    const core::PlistValue& holder, const std::optional<core::KeyedArchive>& archive)
{
    const auto* dict = holder.as_dict();
    const auto* value = dict ? dict->find("EncryptionKey") : nullptr;
    if (!value) return {};
    if (const auto* data = value->as_data()) return data_bytes(data);
    // A reference can be followed only inside a keyed archive; a value of another type counts as
    // no key.
    if (!archive || !std::get_if<core::PlistUid>(&value->storage())) return {};
    const auto* target = archive->resolve(*value);
    return target ? data_bytes(archive->data(*target)) : std::span<const unsigned char>();
}

// The first bytes of an SQLite database file: the magic text, then (among
// others) the page size at offset 16 and the page count at offset 28, both
// big-endian. A page size of 1 stands for 65536.
constexpr std::size_t sqlite_header_bytes = 32;
constexpr unsigned char sqlite_magic[16]
    = { 'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0 };

struct SqliteHeader {
    std::uint32_t page_size = 0;
    std::uint32_t page_count = 0;
    // The length of the whole database as its header records it.
    std::uint64_t database_bytes() const { return std::uint64_t(page_size) * page_count; }
};

std::optional<SqliteHeader> read_sqlite_header(std::span<const unsigned char> head)
{
    if (head.size() < sizeof sqlite_magic
        || !std::equal(std::begin(sqlite_magic), std::end(sqlite_magic), head.begin()))
        return std::nullopt;
    SqliteHeader header;
    // Both fields are still 0 here, so database_bytes() is 0 and cannot equal the ciphertext
    // length, which is at least 16 once the magic text has been seen.
    if (head.size() < sqlite_header_bytes) return header; // too short to be whole: PKCS#7 decides
    std::uint32_t size = core::load_be<std::uint16_t>(head.data() + 16);
    header.page_size = size == 1 ? 65536 : size;
    header.page_count = core::load_be32(head.data() + 28);
    return header;
}

std::unexpected<DecryptFileError> stage_error(DecryptFileError::Stage stage, core::CommandError error)
{
    return std::unexpected(DecryptFileError { stage, std::move(error) });
}

std::unexpected<DecryptFileError> stage_error(DecryptFileError::Stage stage, const platform::SysError& error)
{
    return stage_error(stage, platform::os_failure(error));
}

} // namespace

std::optional<ClassWrappedKey> split_manifest_key(std::span<const unsigned char> manifest_key)
{
    // The longer form must be tested first: 44 bytes also pass the 40-byte minimum, and the class
    // would then be copied as part of the key.
    if (manifest_key.size() >= class_prefixed_key_bytes) return class_prefixed(manifest_key);
    if (manifest_key.size() < wrapped_key_bytes) return std::nullopt;
    ClassWrappedKey key;
    key.protection_class = 3;
    // Of 42 bytes, say, the first 40 are copied and the last 2 ignored.
    std::memcpy(key.wrapped_key.data(), manifest_key.data(), key.wrapped_key.size());
    return key;
}

std::optional<ClassWrappedKey> find_wrapped_file_key(std::span<const unsigned char> metadata)
{
    auto root = core::parse_property_list(metadata);
    if (!root || !root->as_dict()) return std::nullopt;
    auto archive = core::KeyedArchive::of(*root);
    auto bytes = encryption_key_bytes(*root, archive);
    // The key is copied out, so the result stays valid after `root`, which `bytes` points into, is
    // destroyed.
    if (bytes.size() >= class_prefixed_key_bytes) return class_prefixed(bytes);
    if (!archive) return std::nullopt;
    // Reached when the root's key is absent or too short. Objects that are not dictionaries give
    // an empty span and are passed over.
    for (const auto& object : archive->objects()) {
        bytes = encryption_key_bytes(object, archive);
        if (bytes.size() >= class_prefixed_key_bytes) return class_prefixed(bytes);
    }
    return std::nullopt;
}

std::expected<void, DecryptFileError> decrypt_file_into(const fs::path& source, const fs::path& destination,
    std::span<const unsigned char> key, ExpectedPlaintext expected)
{
    auto in = platform::open_regular(source);
    if (!in) return stage_error(DecryptFileError::Stage::Read, in.error());
    return decrypt_file_into(std::move(*in), destination, key, expected);
}

// The decryptor is started before the scratch file is created, so a failure there leaves the
// destination's folder untouched.
std::expected<void, DecryptFileError> decrypt_file_into(core::UniqueFd in, const fs::path& destination,
    std::span<const unsigned char> key, ExpectedPlaintext expected)
{
    using Stage = DecryptFileError::Stage;
    static const std::array<unsigned char, aes_block_bytes> zero_iv {};
    auto decryptor = Aes256CbcDecryptor::start(key, zero_iv);
    if (!decryptor) return stage_error(Stage::Decrypt, decryptor.error());

    // A scratch copy: a crash makes it worthless anyway, so it is not flushed.
    auto out = platform::AtomicFile::create(destination, 0600, platform::AtomicFile::Flush::No);
    if (!out) return stage_error(Stage::Write, out.error());

    // A database's first bytes are held back until its header is checked, so
    // that a stored index that is no database is refused before anything of
    // it is written (a 2 GB file then costs one read piece, not 2 GB of
    // scratch space).
    bool database = expected == ExpectedPlaintext::SqliteDatabase;
    std::vector<unsigned char> piece(read_piece_bytes);
    std::vector<unsigned char> plaintext;
    std::vector<unsigned char> head;
    std::optional<SqliteHeader> header;
    bool head_checked = !database;
    std::optional<platform::SysError> write_error;
    // Writes out what `plaintext` holds and empties it. No value means success; otherwise the
    // value is the failed stage. `last` says that no more plaintext will come, so a head shorter
    // than 32 bytes has to be judged as it is.
    auto emit = [&](bool last) -> std::optional<Stage> {
        if (!head_checked) {
            head.insert(head.end(), plaintext.begin(), plaintext.end());
            plaintext.clear();
            // A read may release only 16 bytes; they wait in `head` until a later one brings it to
            // 32.
            if (head.size() < sqlite_header_bytes && !last) return std::nullopt;
            header = read_sqlite_header(head);
            if (!header) return Stage::Prefix;
            head_checked = true;
            // `plaintext` was emptied above, so the swap makes the whole collected head the data
            // written below and leaves `head` empty.
            plaintext.swap(head);
        }
        auto written = out->write(std::as_bytes(std::span(plaintext)));
        plaintext.clear();
        if (!written) {
            write_error = written.error();
            return Stage::Write;
        }
        return std::nullopt;
    };
    auto emit_error = [&](Stage stage) {
        // Relies on `emit` having set `write_error` before answering Stage::Write; the only other
        // stage it answers is Prefix.
        if (stage == Stage::Write) return stage_error(stage, *write_error);
        return stage_error(stage, core::CommandError("the plaintext is not an SQLite database"));
    };
    for (;;) {
        // A read may fill only part of `piece`, so just the first `*got` bytes are fed on; 0 marks
        // the end of the file.
        auto got = platform::read_some(in.get(), std::as_writable_bytes(std::span(piece)));
        if (!got) return stage_error(Stage::Read, got.error());
        if (*got == 0) break;
        if (auto r = decryptor->update({ piece.data(), *got }, plaintext); !r)
            return stage_error(Stage::Decrypt, r.error());
        if (auto stage = emit(false)) return emit_error(*stage);
    }
    // Valid only after the loop, when total() covers the whole file. With 4096-byte pages and a
    // count of 10, a ciphertext of 40960 bytes is an unpadded database; the padded form would take
    // 40976 and go through finish(). `header` is empty for AnyFile, and also while fewer than 32
    // bytes have been released, so those cases use finish() too.
    bool whole_database = header && header->database_bytes() == decryptor->total();
    auto finished = whole_database ? decryptor->finish_unpadded(plaintext) : decryptor->finish(plaintext);
    if (!finished) return stage_error(Stage::Decrypt, finished.error());
    // Writes the block held back until now. For a very short plaintext this is also where the
    // header is first checked.
    if (auto stage = emit(true)) return emit_error(*stage);
    // Must stay last: the file may take its final name only after the padding check and the last
    // write have succeeded.
    if (auto committed = out->commit(); !committed) return stage_error(Stage::Write, committed.error());
    return {};
}

// `source` is only borrowed and stays open. Pieces reach the sink before the padding at the end
// has been checked, so on failure the caller must discard what the sink took.
std::expected<std::uint64_t, DecryptFileError> decrypt_stream(
    int source, std::span<const unsigned char> key, const PlaintextSink& sink)
{
    using Stage = DecryptFileError::Stage;
    static const std::array<unsigned char, aes_block_bytes> zero_iv {};
    auto decryptor = Aes256CbcDecryptor::start(key, zero_iv);
    if (!decryptor) return stage_error(Stage::Decrypt, decryptor.error());
    std::vector<unsigned char> piece(read_piece_bytes);
    std::vector<unsigned char> plaintext;
    // Reserved once; clear() keeps the capacity, so later pieces can reuse the allocation.
    plaintext.reserve(read_piece_bytes + aes_block_bytes);
    std::uint64_t total = 0;
    auto hand_on = [&]() -> std::expected<void, DecryptFileError> {
        // The sink is not called for empty output. A ciphertext that is one block of pure padding
        // therefore succeeds with a total of 0 and no call at all.
        if (plaintext.empty()) return {};
        if (auto taken = sink(std::as_bytes(std::span(plaintext))); !taken)
            return stage_error(Stage::Write, taken.error());
        total += plaintext.size();
        plaintext.clear();
        return {};
    };
    for (;;) {
        auto got = platform::read_some(source, std::as_writable_bytes(std::span(piece)));
        if (!got) return stage_error(Stage::Read, got.error());
        if (*got == 0) break;
        if (auto r = decryptor->update({ piece.data(), *got }, plaintext); !r)
            return stage_error(Stage::Decrypt, r.error());
        if (auto handed = hand_on(); !handed) return std::unexpected(std::move(handed.error()));
    }
    // A 100-byte file is stored as 112 bytes: its last block holds 4 bytes of content and 12 of
    // padding. finish() drops the 12, and the call below hands on the 4, which brings `total` to
    // 100.
    if (auto finished = decryptor->finish(plaintext); !finished)
        return stage_error(Stage::Decrypt, finished.error());
    if (auto handed = hand_on(); !handed) return std::unexpected(std::move(handed.error()));
    return total;
}

} // namespace quarnel::backup::crypto
