/*
 * Gives one backed-up file as a stream of plain bytes, whether it is stored plain or encrypted.
 * Opening settles which it is and leaves a descriptor, plus a key when decryption is needed; the
 * presence of that key steers every later read. Reading into memory and copying an encrypted file
 * both run through the same piece-by-piece loop with a different sink, while a plain copy goes
 * directly between descriptors. Reads advance the one descriptor, so a content serves a single
 * pass.
 */
#include "backup/format/stored_content.h"

#include "backup/format/file_resolution.h"
#include "core/utf8.h"
#include "platform/files/descriptors.h"
#include "platform/files/regular_files.h"
#include "platform/sys_error.h"

#include <fmt/format.h>

namespace quarnel::backup::format {

namespace fs = std::filesystem;

namespace {

std::string read_prefix(std::string_view file_id, const fs::path& stored)
{
    return fmt::format("Yedekteki dosya okunamadı ({}): ", file_id) + core::path_to_utf8_lossy(stored) + ": ";
}

} // namespace

Result<std::optional<StoredContent>> StoredContent::open(const OpenedBackup& backup, std::string_view file_id)
{
    // Must come first: a backup whose manifest could not be read reports encrypted() as false and
    // would otherwise be read as plain.
    if (const auto& failure = backup.manifest_failure()) return std::unexpected(*failure);
    std::optional<EncryptedFile> encrypted;
    fs::path stored;
    if (backup.encrypted()) {
        const auto& session = backup.session();
        if (!session) return fail_as(ErrorCode::BackupLocked, std::string(locked_backup_notice));
        // A readable opening has its own connection; one opened as it lies has none and borrows
        // the session's.
        sqlite3* index = backup.index() ? backup.index() : session->index();
        if (!index) return fail(fmt::format("Yedek dizini okunamadı ({}): {}", file_id, "Manifest.db"));
        if (backup.canonical_folder().empty()) {
            auto found = QZ_TRY(backup.find_stored(file_id)); // answers the folder's own failure
            if (!found) return std::optional<StoredContent>();
        }
        encrypted = QZ_TRY(find_encrypted_file(*session, index, backup.canonical_folder(), file_id));
        if (!encrypted) return std::optional<StoredContent>();
        stored = encrypted->stored;
    } else {
        auto found = QZ_TRY(backup.find_stored(file_id));
        if (!found) return std::optional<StoredContent>();
        stored = std::move(*found);
    }
    auto opened = platform::open_regular_with_status(stored);
    if (!opened) return platform::fail_os(opened.error(), read_prefix(file_id, stored));
    StoredContent content(std::move(opened->fd), opened->status, std::string(file_id));
    if (encrypted) {
        // Setting the key is what makes decrypting() true. The recorded size may be absent, and
        // expected_size then answers none.
        content.m_key = std::move(encrypted->key);
        content.m_recorded_size = encrypted->recorded_size;
    }
    return std::optional<StoredContent>(std::move(content));
}

std::optional<std::uint64_t> StoredContent::expected_size() const
{
    if (!decrypting()) return m_status.size;
    return m_recorded_size;
}

Result<std::uint64_t> StoredContent::pour(const crypto::PlaintextSink& sink)
{
    if (!decrypting()) {
        // Reads go in pieces of at most 1 MiB. With full reads, a file of 2.5 MiB reaches the sink
        // as 1, 1 and 0.5 MiB, and the total returned is 2621440.
        std::vector<std::byte> piece(1 << 20);
        std::uint64_t total = 0;
        for (;;) {
            auto got = platform::read_some(m_fd.get(), std::span(piece));
            if (!got)
                return platform::fail_os(
                    got.error(), fmt::format("Yedekteki dosya okunamadı ({}): ", m_file_id));
            // Zero bytes means end of file, so an empty file returns 0 without the sink being
            // called.
            if (*got == 0) return total;
            // A sink failure stops the loop and carries no file ID, unlike a read failure above.
            if (auto taken = sink(std::span(piece).first(*got)); !taken)
                return platform::fail_os(taken.error());
            total += *got;
        }
    }
    auto poured = crypto::decrypt_stream(m_fd.get(), m_key->span(), sink);
    if (!poured) {
        // The Write stage is the sink's own error, passed on unchanged; other stages are worded
        // with the file ID.
        if (poured.error().stage == crypto::DecryptFileError::Stage::Write)
            return std::unexpected(std::move(poured.error().error));
        return std::unexpected(decryption_failure(poured.error(), m_file_id));
    }
    return *poured;
}

Result<std::uint64_t> StoredContent::copy_to(int out)
{
    if (!decrypting()) {
        auto copied = platform::copy_contents(m_fd.get(), out);
        if (!copied) return platform::fail_os(copied.error());
        return *copied;
    }
    return pour([out](std::span<const std::byte> piece) { return platform::write_all(out, piece); });
}

Result<std::vector<std::byte>> StoredContent::read_all(std::uint64_t limit)
{
    // Refuses before any byte is read when the size is known. A size equal to the limit is
    // accepted.
    if (auto expected = expected_size(); expected && *expected > limit)
        return fail(std::string(content_too_large));
    std::vector<std::byte> bytes;
    // The check above caps this reservation at the limit.
    if (auto expected = expected_size()) bytes.reserve(static_cast<std::size_t>(*expected));
    // Tells a refusal for size apart from other failures, since pour hands back both as plain
    // errors.
    bool too_large = false;
    auto read = pour([&](std::span<const std::byte> piece) -> platform::SysResult<void> {
        // The size known beforehand may be missing or differ from what arrives, so each piece is
        // checked before it is stored. With a limit of 10 and 8 bytes held, a piece of 4 would
        // make 12 and is refused whole.
        if (bytes.size() + piece.size() > limit) {
            too_large = true;
            // This error only makes pour stop; its text does not reach the caller.
            return platform::sys_failure("read", {}, EFBIG);
        }
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return {};
    });
    // Tested before the general failure, which would otherwise return the sink's error in place of
    // the size refusal.
    if (too_large) return fail(std::string(content_too_large));
    if (!read) return std::unexpected(std::move(read.error()));
    return bytes;
}

} // namespace quarnel::backup::format
