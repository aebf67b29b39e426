// The content of one backed-up file, read where it lies: the stored file of
// a plain backup, or the ciphertext of an unlocked encrypted one decrypted
// as it is read. What an export pours into its destination and a thumbnail
// into memory, so that no decrypted copy of a photo or a video is ever made
// in the scratch area (which holds only the databases that must be files):
//
//     auto content = QZ_TRY(StoredContent::open(backup, file_id));
//     if (!content) ... // not in the backup
//     auto written = QZ_TRY(content->copy_to(out_fd)); // whole, or a failure
//
// Opening reads the index row (for the key) and opens the stored file; it
// answers none only for a file that is not there, and fails with the reason
// for one that is there and cannot be looked at, opened or decrypted
// (OpenedBackup::resolve_file's texts). Move-only; one thread at a time;
// blocking on the file system.
#pragma once

#include "backup/crypto/file_decryption.h"
#include "backup/format/opened_backup.h"
#include "core/handles.h"
#include "core/result.h"
#include "platform/files/paths.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::backup::format {

class StoredContent {
public:
    static Result<std::optional<StoredContent>> open(const OpenedBackup& backup, std::string_view file_id);

    // Whether the content is decrypted as it is read.
    bool decrypting() const { return m_key.has_value(); }
    // The stored file as it lies (the ciphertext, when decrypting): its
    // descriptor and its status.
    int stored_fd() const { return m_fd.get(); }
    const platform::FileStatus& stored_status() const { return m_status; }
    // The content's length as far as it is known before reading: the stored
    // file's size when plain, the size the index records when decrypting
    // (none when it records none).
    std::optional<std::uint64_t> expected_size() const;

    // Each of the three reads the content once: one call a content.
    // Writes the whole content to `out` from its start, and answers the bytes
    // written: the kernel copies a plain file, an encrypted one is decrypted
    // piece by piece straight into it (padding checked before the last piece
    // goes). A failure of the source is told with the file's ID and the
    // reason; one of `out` as "write" with its system error.
    Result<std::uint64_t> copy_to(int out);
    // The same to any sink.
    Result<std::uint64_t> pour(const crypto::PlaintextSink& sink);
    // The whole content in memory, refused (ContentTooLarge) beyond `limit`
    // bytes without reading past it.
    Result<std::vector<std::byte>> read_all(std::uint64_t limit);

private:
    StoredContent(core::UniqueFd fd, platform::FileStatus status, std::string file_id)
        : m_fd(std::move(fd))
        , m_status(status)
        , m_file_id(std::move(file_id))
    {
    }

    core::UniqueFd m_fd;
    platform::FileStatus m_status;
    std::string m_file_id;
    std::optional<core::SecretBytes> m_key;
    std::optional<std::uint64_t> m_recorded_size;
};

// The text of a content refused by read_all for its size.
inline constexpr std::string_view content_too_large = "the file is too large to be read into memory";

} // namespace quarnel::backup::format
