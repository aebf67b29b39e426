// Where the stored content of a backed-up item lies in a backup folder: in
// the sub-folder named by the first two characters of its file ID (the hashed
// layout), or directly in the folder (the flat layout, the second choice).
// Never writes, never fails (every problem answers none), keeps no state; any
// thread, blocking on the file system only.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quarnel::backup::format {

// The stored file of `file_id` in a backup that is not encrypted (and the
// ciphertext of one that is), as a canonical path that lies inside the
// canonical backup folder and is a regular file. A file ID shorter than 2
// characters, holding "/", "\" or "..", or anything but ASCII hexadecimal
// digits (either case), answers none; so does a stored file that is a link
// leading out of the folder.
std::optional<std::filesystem::path> plain_backup_file_path(
    const std::filesystem::path& backup_folder, std::string_view file_id);
// The same, for a folder already known to be canonical (an opened backup's):
// the folder is not resolved again for every file.
std::optional<std::filesystem::path> stored_file_in_canonical_folder(
    const std::filesystem::path& canonical_folder, std::string_view file_id);

// The same, telling a file that is not there (none: nothing stands at
// either candidate) from one that cannot be looked at: a store folder that
// cannot be entered, or a stored file whose metadata cannot be read, fails
// with "Yedekteki dosyaya erişilemedi: {path}: {OS text}" (the system error
// kept), so that an unreadable file never reads as an absent one.
Result<std::optional<std::filesystem::path>> find_stored_file(
    const std::filesystem::path& canonical_folder, std::string_view file_id);

// The stored file of a database whose domain and relative path are known: the
// file ID from the folder's Manifest.db when it has the row (exact domain and
// path), else `default_file_id`; then the hashed and the flat candidate, the
// first that is a regular file (links followed). For an encrypted backup the
// index does not open as SQLite, so the default ID is used. An ID holding "/",
// "\" or ".." answers none. No containment test is made.
std::optional<std::filesystem::path> locate_backup_file(const std::filesystem::path& backup_folder,
    std::string_view domain, std::string_view relative_path, std::string_view default_file_id);

} // namespace quarnel::backup::format
