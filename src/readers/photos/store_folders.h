// The hashed store of a plain backup, looked at from its folders: each folder
// opened once (never through a link) and its files found in it by name, one
// lookup each, rather than by their whole paths. A file that is a plain
// regular file in a plain store folder is its own canonical path, as the
// store resolves it; anything else (a link, a file at the top of the
// backup's folder, a folder that would not open, an encrypted backup) is
// left to OpenedBackup::resolve. Any thread.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/handles.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarnel::readers::photos {

class StoreFolders {
public:
    explicit StoreFolders(const backup::format::OpenedBackup& backup);

    // The stat of the stored file `file_id` (never through a link) when it is
    // a regular file in a plain store folder; none otherwise.
    std::optional<platform::FileStatus> plain_status(std::string_view file_id);
    // The same file opened for reading, with its fstat.
    std::optional<platform::OpenedRegular> open_plain(std::string_view file_id);

private:
    // Two hexadecimal digits name at most 484 folders (either case); more
    // open at once would crowd the process's descriptors.
    static constexpr std::size_t max_open_folders = 256;

    // The store folder of `file_id` opened, or -1.
    int folder_of(std::string_view file_id);

    const backup::format::OpenedBackup& m_backup;
    std::mutex m_lock; // guards everything below
    bool m_top_tried = false;
    core::UniqueFd m_top; // the backup's folder
    std::unordered_map<std::string, core::UniqueFd> m_folders; // store folder -> open when plain
};

} // namespace quarnel::readers::photos
