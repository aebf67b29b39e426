#include "backup/crypto/file_decryption.h"

#include "backup/crypto/aes.h"
#include "core/command_error.h"
#include "core/plist.h"
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quarnel::backup::crypto {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t class_prefixed_key_bytes = 44;
constexpr std::size_t read_piece_bytes = 1 << 20;

// Devices write the class in front of a wrapped key little-endian, unlike
// every integer of the keybag.
std::uint32_t load_le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
        | (std::uint32_t(p[3]) << 24);
}

ClassWrappedKey class_prefixed(std::span<const unsigned char> bytes)
{
    ClassWrappedKey key;
    key.protection_class = load_le32(bytes.data());
    std::memcpy(key.wrapped_key.data(), bytes.data() + 4, key.wrapped_key.size());
    return key;
}

std::span<const unsigned char> data_bytes(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_DATA) return {};
    std::uint64_t length = 0;
    const char* data = plist_get_data_ptr(node, &length);
    if (!data) return {};
    return { reinterpret_cast<const unsigned char*>(data), static_cast<std::size_t>(length) };
}

// An "EncryptionKey" value: the data itself, or (in the keyed archives that
// devices write) a UID naming the object in "$objects" that holds it, either
// as data or as the "NS.data" of an NSData object.
std::span<const unsigned char> encryption_key_bytes(plist_t value, plist_t objects)
{
    if (!value) return {};
    if (plist_get_node_type(value) == PLIST_DATA) return data_bytes(value);
    if (plist_get_node_type(value) != PLIST_UID || !objects) return {};
    std::uint64_t uid = 0;
    plist_get_uid_val(value, &uid);
    if (uid >= plist_array_get_size(objects)) return {};
    plist_t target = plist_array_get_item(objects, static_cast<std::uint32_t>(uid));
    if (plist_get_node_type(target) == PLIST_DICT) return data_bytes(plist_dict_get_item(target, "NS.data"));
    return data_bytes(target);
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
    if (head.size() < sqlite_header_bytes) return header; // too short to be whole: PKCS#7 decides
    std::uint32_t size = (std::uint32_t(head[16]) << 8) | head[17];
    header.page_size = size == 1 ? 65536 : size;
    header.page_count = (std::uint32_t(head[28]) << 24) | (std::uint32_t(head[29]) << 16)
        | (std::uint32_t(head[30]) << 8) | std::uint32_t(head[31]);
    return header;
}

std::atomic<std::uint64_t> s_temporary_counter { 0 };

fs::path temporary_beside(const fs::path& destination)
{
    return destination.parent_path()
        / fmt::format(".{}.partial-{}-{}", destination.filename().string(), ::getpid(),
            s_temporary_counter.fetch_add(1));
}

bool write_all(int fd, const unsigned char* data, std::size_t size)
{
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

std::unexpected<DecryptFileError> stage_error(DecryptFileError::Stage stage, std::string text)
{
    return std::unexpected(DecryptFileError { stage, std::move(text) });
}

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path)
        : m_path(std::move(path))
    {
    }
    ~TemporaryFile()
    {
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

std::optional<ClassWrappedKey> split_manifest_key(std::span<const unsigned char> manifest_key)
{
    if (manifest_key.size() >= class_prefixed_key_bytes) return class_prefixed(manifest_key);
    if (manifest_key.size() < wrapped_key_bytes) return std::nullopt;
    ClassWrappedKey key;
    key.protection_class = 3;
    std::memcpy(key.wrapped_key.data(), manifest_key.data(), key.wrapped_key.size());
    return key;
}

std::optional<ClassWrappedKey> find_wrapped_file_key(std::span<const unsigned char> metadata)
{
    auto parsed = core::parse_property_list(metadata);
    if (!parsed || plist_get_node_type(parsed->get()) != PLIST_DICT) return std::nullopt;
    core::Plist root = std::move(*parsed);
    plist_t objects = plist_dict_get_item(root.get(), "$objects");
    if (objects && plist_get_node_type(objects) != PLIST_ARRAY) objects = nullptr;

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
    std::span<const unsigned char> key, ExpectedPlaintext expected)
{
    auto in = platform::open_regular_file(source);
    if (!in) return stage_error(DecryptFileError::Stage::Read, in.error().text());
    return decrypt_file_into(std::move(*in), destination, key, expected);
}

std::expected<void, DecryptFileError> decrypt_file_into(core::UniqueFd in, const fs::path& destination,
    std::span<const unsigned char> key, ExpectedPlaintext expected)
{
    using Stage = DecryptFileError::Stage;
    static const std::array<unsigned char, aes_block_bytes> zero_iv {};
    auto decryptor = Aes256CbcDecryptor::start(key, zero_iv);
    if (!decryptor) return stage_error(Stage::Decrypt, decryptor.error().text());

    TemporaryFile temporary(temporary_beside(destination));
    core::UniqueFd out(::open(temporary.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.is_open()) return stage_error(Stage::Write, os_error_text(errno));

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
    auto emit = [&](bool last) -> std::optional<Stage> {
        if (!head_checked) {
            head.insert(head.end(), plaintext.begin(), plaintext.end());
            plaintext.clear();
            if (head.size() < sqlite_header_bytes && !last) return std::nullopt;
            header = read_sqlite_header(head);
            if (!header) return Stage::Prefix;
            head_checked = true;
            plaintext.swap(head);
        }
        bool ok = write_all(out.get(), plaintext.data(), plaintext.size());
        plaintext.clear();
        if (!ok) return Stage::Write;
        return std::nullopt;
    };
    auto emit_error = [&](Stage stage) {
        return stage_error(
            stage, stage == Stage::Write ? os_error_text(errno) : "the plaintext is not an SQLite database");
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
        if (auto stage = emit(false)) return emit_error(*stage);
    }
    bool whole_database = header && header->database_bytes() == decryptor->total();
    auto finished = whole_database ? decryptor->finish_unpadded(plaintext) : decryptor->finish(plaintext);
    if (!finished) return stage_error(Stage::Decrypt, finished.error().text());
    if (auto stage = emit(true)) return emit_error(*stage);
    if (::close(out.release()) != 0) return stage_error(Stage::Write, os_error_text(errno));
    if (::rename(temporary.path().c_str(), destination.c_str()) != 0)
        return stage_error(Stage::Write, os_error_text(errno));
    temporary.keep();
    return {};
}

} // namespace quarnel::backup::crypto
