/*
 * Lists folders and works on their entries relative to an open folder descriptor, so that a
 * renamed or replaced path cannot redirect a later call. The calls on an entry take a single plain
 * name and act on the entry itself, with status_at following a link only when asked.
 * open_folder_without_links tries the way to the parent in one kernel call and falls back to
 * open_folder_part_by_part. Both end in finish_walk, which checks and opens the last part and
 * returns the folder together with its parent.
 */
#include "platform/files/folders.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarnel::platform {

namespace fs = std::filesystem;

namespace {

// Unknown stays apart from Other because a file system may leave the type out; a caller then has
// to ask status_at.
EntryType entry_type(unsigned char type)
{
    switch (type) {
    case DT_UNKNOWN:
        return EntryType::Unknown;
    case DT_REG:
        return EntryType::Regular;
    case DT_DIR:
        return EntryType::Folder;
    case DT_LNK:
        return EntryType::Link;
    default:
        return EntryType::Other;
    }
}

// The names fd-relative calls take: one part of a path that stays in the
// folder (no "/", no "..", no NUL).
bool is_plain_name(std::string_view name)
{
    // "." passes here, so a call can mean the folder itself; remove_at refuses it separately. The
    // explicit length 2 keeps the NUL in the search set, where a plain literal would end before
    // it.
    return !name.empty() && name != ".."
        && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

struct DirClose {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// The parts of an absolute path; none for a path that is not absolute, goes
// up with "..", or is "/" itself.
std::optional<std::vector<std::string>> path_parts(const fs::path& path)
{
    // The result holds only real names: "/a//b/./c/" gives a, b and c. A ".." is refused, not
    // folded away, because after a link it need not lead back to the part before it.
    if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string> parts;
    for (const auto& element : path.relative_path()) {
        const std::string& text = element.native();
        if (text.empty() || text == ".") continue;
        if (text == "..") return std::nullopt;
        parts.push_back(text);
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

// The last part, from its parent opened without links.
SysResult<FolderWithoutLinks> finish_walk(
    core::UniqueFd parent, const fs::path& parent_path, std::string name)
{
    // Works in the order look, open, compare: the entry's status is read by name, the folder is
    // opened, and the descriptor must show the same file. The errors of the helpers are built anew
    // so that they carry the full path instead of the bare name.
    FolderWithoutLinks result;
    result.path = parent_path / name;
    auto parent_status = open_file_status(parent.get());
    if (!parent_status) return sys_failure("fstat", {}, parent_status.error().error_number);
    result.parent_status = *parent_status;
    auto status = status_at(parent.get(), name, Follow::No);
    if (!status) return sys_failure("fstatat", result.path, status.error().error_number);
    // Asked before the folder test, since an unfollowed link is no folder either and would be
    // reported as NotFolder.
    if (status->is_link()) return sys_fault("fstatat", result.path, SysFault::LinkAtTheEnd);
    if (!status->is_directory()) return sys_fault("fstatat", result.path, SysFault::NotFolder);
    auto folder = open_folder_at(parent.get(), name);
    if (!folder) return sys_failure("openat", result.path, folder.error().error_number);
    auto opened = open_file_status(folder->get());
    // Another folder may have taken the name between the status call and the open; the comparison
    // catches that.
    if (!opened || !opened->same_file(*status)) return sys_fault("openat", result.path, SysFault::Changed);
    result.folder = std::move(*folder);
    // The status comes from the open descriptor, so it describes the folder that is returned.
    result.status = *opened;
    // Parent and name are moved only here, after their last use above.
    result.parent = std::move(parent);
    result.name = std::move(name);
    return result;
}

// The kernel's openat2; glibc 2.36 has no wrapper for it.
int open_beneath_without_links(const char* path, std::uint64_t flags)
{
    // The braces zero the fields not set below; openat2 rejects values it does not expect there.
    // The size passed with the struct tells the kernel which layout the caller uses.
    open_how how {};
    how.flags = flags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

} // namespace

SysResult<std::vector<FolderEntry>> list_folder(int folder)
{
    // Opening "." anew gives the listing its own read position, so the caller's descriptor stays
    // open and unmoved. It also works when that descriptor was opened with O_PATH, which cannot be
    // read directly.
    core::UniqueFd fresh(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fresh.is_open()) return sys_failure("openat", ".", errno);
    std::unique_ptr<DIR, DirClose> dir(::fdopendir(fresh.get()));
    if (!dir) return sys_failure("fdopendir", ".", errno);
    // fdopendir has taken over the descriptor and closedir will close it. Without the release it
    // would be closed twice; before a success, fresh must still own it.
    fresh.release(); // the listing owns it now
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each round because the work in between may set it.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.push_back({ std::string(name), entry_type(entry->d_type) });
    }
    if (errno != 0) return sys_failure("readdir", ".", errno);
    return entries;
}

SysResult<std::vector<FolderEntry>> list_folder(const fs::path& path)
{
    if (path.native().find('\0') != std::string::npos) return sys_failure("open", path, EINVAL);
    core::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.is_open()) return sys_failure("open", path, errno);
    auto entries = list_folder(folder.get());
    // The inner call reports its path as "."; the error is rebuilt with the path the caller gave.
    if (!entries) return sys_failure(entries.error().operation, path, entries.error().error_number);
    return entries;
}

SysResult<FileStatus> status_at(int folder, std::string_view name, Follow follow)
{
    // A string_view need not end in a NUL, which the system call requires, so the name is copied
    // first.
    std::string text(name);
    if (!is_plain_name(text)) return sys_failure("fstatat", text, EINVAL);
    struct stat info { };
    if (::fstatat(folder, text.c_str(), &info, follow == Follow::No ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        return sys_failure("fstatat", text, errno);
    return file_status_of(info);
}

SysResult<core::UniqueFd> open_folder_at(int folder, std::string_view name)
{
    std::string text(name);
    if (!is_plain_name(text)) return sys_failure("openat", text, EINVAL);
    // With O_NOFOLLOW a link under this name makes the open fail, even one that leads to a folder.
    core::UniqueFd fd(::openat(folder, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.is_open()) return sys_failure("openat", text, errno);
    return fd;
}

SysResult<core::UniqueFd> open_path_at(int folder, std::string_view name)
{
    std::string text(name);
    if (!is_plain_name(text)) return sys_failure("openat", text, EINVAL);
    // O_PATH gives a handle to the entry without opening its content, so a FIFO does not block and
    // no read permission on the entry is needed. Together with O_NOFOLLOW, a link is opened as the
    // link itself.
    core::UniqueFd fd(::openat(folder, text.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.is_open()) return sys_failure("openat", text, errno);
    return fd;
}

SysResult<void> remove_at(int folder, std::string_view name, RemoveKind kind)
{
    std::string text(name);
    if (!is_plain_name(text) || text == ".") return sys_failure("unlinkat", text, EINVAL);
    // AT_REMOVEDIR removes only an empty folder, and without the flag a folder is refused, so a
    // wrong kind fails instead of removing the entry.
    if (::unlinkat(folder, text.c_str(), kind == RemoveKind::Folder ? AT_REMOVEDIR : 0) != 0)
        return sys_failure("unlinkat", text, errno);
    return {};
}

bool is_mount_root_at(
    int parent, std::string_view name, const FileStatus& status, const FileStatus& parent_status)
{
    // A different device number settles it at once. A bind mount from the same file system keeps
    // the number, so that case needs the statx attribute below.
    if (status.device != parent_status.device) return true;
    std::string text(name);
    if (!is_plain_name(text)) return false;
    struct statx facts { };
    // AT_NO_AUTOMOUNT keeps the question itself from mounting something at this name. A failed
    // call answers false, the same as "not a mount root".
    if (::statx(parent, text.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &facts) != 0)
        return false;
    // The mask says whether the attribute is supported here at all; without that bit, a cleared
    // attribute would prove nothing.
    return (facts.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        && (facts.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

std::optional<std::int64_t> birth_time_at(int folder, std::string_view name)
{
    std::string text(name);
    if (!is_plain_name(text)) return std::nullopt;
    struct statx facts { };
    // statx can succeed without a birth time where the file system keeps none, so the returned
    // mask has to be checked as well.
    if (::statx(folder, text.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BTIME, &facts) != 0
        || !(facts.stx_mask & STATX_BTIME))
        return std::nullopt;
    // Nanoseconds since the epoch: 2 seconds and 5 nanoseconds give 2000000005.
    return static_cast<std::int64_t>(facts.stx_btime.tv_sec) * 1'000'000'000 + facts.stx_btime.tv_nsec;
}

SysResult<FolderWithoutLinks> open_folder_part_by_part(const fs::path& absolute)
{
    auto parts = path_parts(absolute);
    if (!parts) return sys_failure("open", absolute, EINVAL);
    // O_PATH is enough to walk on from a folder, so the parts on the way need search permission
    // but not read permission.
    core::UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.is_open()) return sys_failure("open", {}, errno);
    fs::path walked = "/";
    // Stops before the last part, which finish_walk handles: "/a/b/c" walks a and b here and
    // leaves c. For "/a" the loop does not run and the parent is "/".
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const std::string& part = (*parts)[i];
        walked /= part;
        // The status is read first only to name the fault exactly. The O_NOFOLLOW open below is
        // what holds if a link takes the place in between.
        auto status = status_at(current.get(), part, Follow::No);
        if (!status) return sys_failure("fstatat", walked, status.error().error_number);
        if (status->is_link()) return sys_fault("fstatat", walked, SysFault::LinkOnTheWay);
        core::UniqueFd next(
            ::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.is_open()) return sys_fault("openat", walked, SysFault::NotFolder);
        auto opened = open_file_status(next.get());
        if (!opened || !opened->is_directory()) return sys_fault("openat", walked, SysFault::NotFolder);
        // The next part is looked up from this descriptor, not from the path, so renaming a part
        // already passed does not change the way.
        current = std::move(next);
    }
    return finish_walk(std::move(current), walked, parts->back());
}

SysResult<FolderWithoutLinks> open_folder_without_links(const fs::path& absolute)
{
    auto parts = path_parts(absolute);
    if (!parts) return sys_failure("open", absolute, EINVAL);
    fs::path parent_path = "/";
    // Joins all parts but the last: "/a/b/c" gives "/a/b". The path is rebuilt from the cleaned
    // parts, so both ways report the same form of it.
    for (std::size_t i = 0; i + 1 < parts->size(); ++i)
        parent_path /= (*parts)[i];
    // One call resolves the whole way in the kernel; on any failure the walk
    // part by part finds the part at fault and names it (or, on a kernel or a
    // filter that refuses openat2, simply does the job).
    core::UniqueFd parent(open_beneath_without_links(parent_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.is_open()) return open_folder_part_by_part(absolute);
    // The last part is kept out of the kernel call so that finish_walk can tell a link at the end
    // from a non-folder and return the parent too.
    return finish_walk(std::move(parent), parent_path, parts->back());
}

} // namespace quarnel::platform
