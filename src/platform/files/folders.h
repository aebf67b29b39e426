// Folders through descriptors: listing, fd-relative status, opens and
// removals that never follow a link, and a path opened from "/" through real
// folders only. Removal of user data goes only through the deletion guard
// (backup/deletion), which stands on these calls. Blocking on the file system
// only; any thread.
#pragma once

#include "core/handles.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/sys_error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::platform {

// What the folder listing tells of an entry (d_type); Unknown when the file
// system does not say (ask status_at).
enum class EntryType : std::uint8_t { Unknown, Regular, Folder, Link, Other };

struct FolderEntry {
    std::string name;
    EntryType type = EntryType::Unknown;
};

// The entries of an open folder but "." and "..", through a fresh open file
// description, so that listing one folder twice starts at the beginning each
// time and leaves `folder`'s own offset alone.
SysResult<std::vector<FolderEntry>> list_folder(int folder);
// The entries of the folder at `path` (links on the path followed).
SysResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path);

// fstatat of the entry `name` of `folder`; Follow::No tells of a link itself.
SysResult<FileStatus> status_at(int folder, std::string_view name, Follow follow = Follow::No);

// The entry `name` of `folder` opened as a folder for listing, never through a
// link (ELOOP or ENOTDIR for a link, ENOTDIR for anything else).
SysResult<core::UniqueFd> open_folder_at(int folder, std::string_view name);

// The entry `name` of `folder` as an O_PATH descriptor of the entry itself (a
// link is not followed: the descriptor is the link's).
SysResult<core::UniqueFd> open_path_at(int folder, std::string_view name);

enum class RemoveKind : std::uint8_t { File, Folder };

// unlinkat of the entry `name` of `folder`: a file (or a link, never its
// target), or an empty folder (AT_REMOVEDIR).
SysResult<void> remove_at(int folder, std::string_view name, RemoveKind kind);

// Whether the entry `name` of `parent`, of `status`, is the root of a mount:
// another device than `parent_status`, or a bind mount of the same file system
// (which the device numbers do not show; statx tells it).
bool is_mount_root_at(
    int parent, std::string_view name, const FileStatus& status, const FileStatus& parent_status);

// When the entry `name` of `folder` (a link itself, never its target) was
// made, in nanoseconds of the real-time clock; none where the file system
// does not keep a birth time.
std::optional<std::int64_t> birth_time_at(int folder, std::string_view name);

// A folder reached from "/" through real folders only.
struct FolderWithoutLinks {
    core::UniqueFd parent; // O_PATH, the folder that holds it
    FileStatus parent_status;
    std::string name; // its entry in `parent`
    core::UniqueFd folder; // open for listing
    FileStatus status;
    std::filesystem::path path; // absolute, normal
};

// Opens the folder an absolute path names so that no link anywhere on it
// redirects it: openat2 with RESOLVE_NO_SYMLINKS|RESOLVE_NO_MAGICLINKS for the
// parent, then the last part without following a link. Where openat2 fails
// (or is refused: ENOSYS, or EPERM from a seccomp filter) the path is walked
// part by part, which also names where it failed. Fails with:
//  - EINVAL for a relative path, one going up with "..", or "/" itself (a
//    caller with its own words for these checks them first);
//  - SysFault::LinkOnTheWay / LinkAtTheEnd, path = the link's own path;
//  - SysFault::NotFolder, path = the part that is no folder;
//  - SysFault::Changed when the last part was swapped while it was opened;
//  - the OS error of the part it stopped at (path = that part).
SysResult<FolderWithoutLinks> open_folder_without_links(const std::filesystem::path& absolute);

// The part-by-part walk alone (fstatat and openat with O_NOFOLLOW from "/"),
// the same answers; for the tests that hold both ways to them.
SysResult<FolderWithoutLinks> open_folder_part_by_part(const std::filesystem::path& absolute);

} // namespace quarnel::platform
