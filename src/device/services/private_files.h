// Private folders and files written whole, for the live services' own
// files (copied crash reports, screenshots): a folder only this user may
// enter, and a file written under a temporary name and renamed over its
// target, so a link at the target is replaced, never followed, and a failed
// write leaves nothing behind. Blocking on the file system; any thread.
//
// Both stand on platform/files's PrivateDir and AtomicFile, with the texts the
// services report.
#pragma once

#include "core/result.h"
#include "platform/files/paths.h"

#include <cstddef>
#include <filesystem>
#include <span>

namespace quarnel::device::services {

// Makes `path` with mode 0700, or accepts it when it is a real folder (not a
// link) of this user, giving it mode 0700 first when others may enter it.
// Anything else fails with what is wrong: a link, not a folder, another
// user's folder, or a mode that could not be changed.
Result<void> make_private_folder(const std::filesystem::path& path);

class ReplacingFile {
public:
    static Result<ReplacingFile> create(const std::filesystem::path& target);

    Result<void> write(std::span<const std::byte> bytes);
    // Closes the file and renames it over the target.
    Result<void> commit();

private:
    explicit ReplacingFile(platform::AtomicFile file)
        : m_file(std::move(file))
    {
    }
    platform::AtomicFile m_file;
};

// The whole of `bytes` into `target` through a ReplacingFile.
Result<void> replace_file(const std::filesystem::path& target, std::span<const std::byte> bytes);

} // namespace quarnel::device::services
