/*
 * Finds the wrapped key of an encrypted file and decrypts such a file to disk. The key lookups
 * give back a protection class with the still wrapped key; unwrapping it is left to the caller,
 * who then passes the plain key to decrypt_file_into. Decryption streams the source in pieces
 * through AES-256-CBC into a temporary file next to the destination. The destination name is
 * touched only by the last rename, after the padding step, the prefix check and the close have
 * succeeded, so a failure leaves an earlier file there as it was.
 */
#include "crypto/file_decryption.h"

#include "common/command_error.h"
#include "crypto/aes.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quarnel::crypto {

namespace fs = std::filesystem;

namespace {

// Four bytes of class number, then 40 bytes of wrapped key.
constexpr std::size_t class_prefixed_key_bytes = 44;
constexpr std::size_t read_piece_bytes = 1 << 20;

// Devices write the class in front of a wrapped key little-endian, unlike
// every integer of the keybag.
std::uint32_t load_le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Reads without a length check: callers pass at least class_prefixed_key_bytes. A start of 03 00
// 00 00 gives class 3, and bytes past the key are ignored.
ClassWrappedKey class_prefixed(std::span<const unsigned char> bytes) {
    ClassWrappedKey key;
    key.protection_class = load_le32(bytes.data());
    std::memcpy(key.wrapped_key.data(), bytes.data() + 4, key.wrapped_key.size());
    return key;
}

// The span points into the node's own buffer, so it is good only while the plist tree lives. Null
// and non-data nodes give an empty span, which callers reject by its size.
std::span<const unsigned char> data_bytes(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_DATA) return {};
    std::uint64_t length = 0;
    const char* data = plist_get_data_ptr(node, &length);
    if (!data) return {};
    return { reinterpret_cast<const unsigned char*>(data), static_cast<std::size_t>(length) };
}

// An "EncryptionKey" value: the data itself, or (in the keyed archives that
// devices write) a UID naming the object in "$objects" that holds it, either
// as data or as the "NS.data" of an NSData object.
std::span<const unsigned char> encryption_key_bytes(plist_t value, plist_t objects) {
    if (!value) return {};
    if (plist_get_node_type(value) == PLIST_DATA) return data_bytes(value);
    if (plist_get_node_type(value) != PLIST_UID || !objects) return {};
    std::uint64_t uid = 0;
    plist_get_uid_val(value, &uid);
    // Checked at 64 bits, before the cast below: a UID of 2^32 would otherwise narrow to 0 and
    // name the wrong object.
    if (uid >= plist_array_get_size(objects)) return {};
    plist_t target = plist_array_get_item(objects, static_cast<std::uint32_t>(uid));
    if (plist_get_node_type(target) == PLIST_DICT) return data_bytes(plist_dict_get_item(target, "NS.data"));
    return data_bytes(target);
}

std::atomic<std::uint64_t> s_temporary_counter { 0 };

// The same directory keeps the final rename within one file system, where it can replace the
// destination in one step. The process id and the counter keep concurrent calls apart: "a.db" may
// become ".a.db.partial-812-0".
fs::path temporary_beside(const fs::path& destination) {
    return destination.parent_path()
        / fmt::format(".{}.partial-{}-{}", destination.filename().string(), ::getpid(), s_temporary_counter.fetch_add(1));
}

// write may take fewer bytes than offered, so the rest is offered again. On false, errno still
// holds the reason, and the callers read it at once.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::unexpected<DecryptFileError> stage_error(DecryptFileError::Stage stage, std::string text) {
    return std::unexpected(DecryptFileError { stage, std::move(text) });
}

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : m_path(std::move(path)) {}
    ~TemporaryFile() {
        if (!m_kept) ::unlink(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const fs::path& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    fs::path m_path;
    bool m_kept = false;
};

} // namespace

// Long input carries its class in front; input shorter than that but long enough for a wrapped key
// is taken as a bare key of class 3. Anything shorter gives nullopt.
std::optional<ClassWrappedKey> split_manifest_key(std::span<const unsigned char> manifest_key) {
    if (manifest_key.size() >= class_prefixed_key_bytes) return class_prefixed(manifest_key);
    if (manifest_key.size() < wrapped_key_bytes) return std::nullopt;
    ClassWrappedKey key;
    key.protection_class = 3;
    std::memcpy(key.wrapped_key.data(), manifest_key.data(), key.wrapped_key.size());
    return key;
}

std::optional<ClassWrappedKey> find_wrapped_file_key(std::span<const unsigned char> metadata) {
    // plist_from_memory takes a 32-bit length, so larger metadata is refused here, not cut.
    if (metadata.empty() || metadata.size() > UINT32_MAX) return std::nullopt;
    plist_t node = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(metadata.data()), static_cast<std::uint32_t>(metadata.size()), &node);
    Plist root(node);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
    plist_t objects = plist_dict_get_item(root.get(), "$objects");
    // Without a usable object table UIDs resolve to nothing, but a key stored directly as data is
    // still found.
    if (objects && plist_get_node_type(objects) != PLIST_ARRAY) objects = nullptr;

    // The root's own key comes first, then the objects in array order; the first value long enough
    // wins. class_prefixed copies the key out, so the result does not depend on the plist tree.
    auto bytes = encryption_key_bytes(plist_dict_get_item(root.get(), "EncryptionKey"), objects);
    if (bytes.size() >= class_prefixed_key_bytes) return class_prefixed(bytes);
    std::uint32_t count = objects ? plist_array_get_size(objects) : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        plist_t object = plist_array_get_item(objects, i);
        if (plist_get_node_type(object) != PLIST_DICT) continue;
        bytes = encryption_key_bytes(plist_dict_get_item(object, "EncryptionKey"), objects);
        if (bytes.size() >= class_prefixed_key_bytes) return class_prefixed(bytes);
    }
    return std::nullopt;
}

std::expected<void, DecryptFileError> decrypt_file_into(const fs::path& source, const fs::path& destination,
    std::span<const unsigned char> key, std::span<const unsigned char> required_prefix) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.is_open()) return stage_error(DecryptFileError::Stage::Read, os_error_text(errno));
    return decrypt_file_into(std::move(in), destination, key, required_prefix);
}

std::expected<void, DecryptFileError> decrypt_file_into(UniqueFd in, const fs::path& destination,
    std::span<const unsigned char> key, std::span<const unsigned char> required_prefix) {
    using Stage = DecryptFileError::Stage;
    static const std::array<unsigned char, aes_block_bytes> zero_iv {};
    auto decryptor = Aes256CbcDecryptor::start(key, zero_iv);
    if (!decryptor) return stage_error(Stage::Decrypt, decryptor.error().text());

    TemporaryFile temporary(temporary_beside(destination));
    // O_EXCL refuses a name that already exists, and 0600 lets only the owner read the plaintext.
    UniqueFd out(::open(temporary.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.is_open()) return stage_error(Stage::Write, os_error_text(errno));

    std::vector<unsigned char> piece(read_piece_bytes);
    std::vector<unsigned char> plaintext;
    std::vector<unsigned char> start; // the first plaintext bytes, for the prefix check
    // Writes what the decryptor has produced and empties the buffer for the next piece. The start
    // is gathered across calls: for a 16-byte prefix, a first output of 10 bytes gives 10 and the
    // next one 6.
    auto emit = [&]() -> bool {
        if (start.size() < required_prefix.size()) {
            std::size_t take = std::min(required_prefix.size() - start.size(), plaintext.size());
            start.insert(start.end(), plaintext.begin(), plaintext.begin() + static_cast<std::ptrdiff_t>(take));
        }
        bool ok = write_all(out.get(), plaintext.data(), plaintext.size());
        plaintext.clear();
        return ok;
    };
    for (;;) {
        ssize_t got = ::read(in.get(), piece.data(), piece.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return stage_error(Stage::Read, os_error_text(errno));
        }
        if (got == 0) break;
        if (auto r = decryptor->update({ piece.data(), static_cast<std::size_t>(got) }, plaintext); !r)
            return stage_error(Stage::Decrypt, r.error().text());
        if (!emit()) return stage_error(Stage::Write, os_error_text(errno));
    }
    // The last step can still add plaintext, so emit has to run once more before the prefix is
    // judged.
    if (auto r = decryptor->finish(plaintext); !r) return stage_error(Stage::Decrypt, r.error().text());
    if (!emit()) return stage_error(Stage::Write, os_error_text(errno));
    // The size test comes first, as std::equal would read past a shorter start. An empty prefix
    // accepts any plaintext.
    if (start.size() < required_prefix.size() || !std::equal(required_prefix.begin(), required_prefix.end(), start.begin()))
        return stage_error(Stage::Prefix, "the plaintext does not begin as required");
    // Closed before the rename, since some file systems report a failed write only at close.
    // release gives up ownership so that the descriptor is not closed twice.
    if (::close(out.release()) != 0) return stage_error(Stage::Write, os_error_text(errno));
    if (::rename(temporary.path().c_str(), destination.c_str()) != 0) return stage_error(Stage::Write, os_error_text(errno));
    // Only after the rename: from here the destructor must not unlink the path.
    temporary.keep();
    return {};
}

} // namespace quarnel::crypto
