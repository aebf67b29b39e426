// The hashed store of a plain backup, looked at from its folders: each folder
// opened once (never through a link) and its files found in it by name, one
// lookup each, rather than by their whole paths; a file to open whose folder
// is not open yet is opened below the backup's folder in one call. A file that is a plain
// regular file in a plain store folder is its own canonical path, as the
// store resolves it; anything else (a link, a file at the top of the
// backup's folder, a folder that would not open, an encrypted backup) is
// left to OpenedBackup::resolve. Any thread.
#pragma once

#include "backup/format/opened_backup.h"
#include "core/handles.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

namespace quarnel::readers::photos {

class StoreFolders {
public:
    explicit StoreFolders(const backup::format::OpenedBackup& backup);
    ~StoreFolders();
    StoreFolders(const StoreFolders&) = delete;
    StoreFolders& operator=(const StoreFolders&) = delete;

    // The stat of the stored file `file_id` (never through a link) when it is
    // a regular file in a plain store folder; none otherwise.
    std::optional<platform::FileStatus> plain_status(std::string_view file_id);
    // The same file opened for reading, with its fstat.
    std::optional<platform::OpenedRegular> open_plain(std::string_view file_id);
    // The stat of the stored file as it lies, found the same way, in any
    // backup: for an encrypted one, its ciphertext (a listing's test that the
    // file is there, its size coming from the index).
    std::optional<platform::FileStatus> stored_status(std::string_view file_id);

private:
    // A folder is two hexadecimal digits, either case: 22 × 22 names.
    static constexpr std::size_t folder_names = 22 * 22;
    // More open at once would crowd the process's descriptors.
    static constexpr int max_open_folders = 256;
    static constexpr int unknown = -2; // not tried yet; -1: no plain folder

    // Whether `file_id` may lie in a plain store folder (two hexadecimal
    // digits of its own, a backup read without a session).
    bool is_plain_id(std::string_view file_id) const;
    // Whether `file_id` may lie in a store folder, whatever the backup.
    static bool is_store_id(std::string_view file_id);
    std::atomic<int>& slot_of(std::string_view file_id);
    // The backup's folder, opened once, or -1.
    int top_folder();
    // The store folder of `file_id` opened, or -1; `any_backup` also in an
    // encrypted one.
    int folder_of(std::string_view file_id, bool any_backup = false);

    const backup::format::OpenedBackup& m_backup;
    std::once_flag m_top_once;
    core::UniqueFd m_top; // the backup's folder, opened on first use
    std::atomic<int> m_open_count { 0 };
    // Each folder's descriptor, looked at without a lock: the threads that
    // measure a listing ask for one at each file.
    std::array<std::atomic<int>, folder_names> m_folders;
    // False once the kernel refused a walk below the backup's folder.
    std::atomic<bool> m_beneath_works { true };
};

} // namespace quarnel::readers::photos
