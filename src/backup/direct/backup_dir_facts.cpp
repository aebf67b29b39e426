#include "backup/direct/backup_dir_facts.h"

#include "device/pairing/pairing.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quarnel::backup::direct {

namespace fs = std::filesystem;

namespace {

// Walks with descriptors (openat/fstatat) rather than by joined paths, so a
// deep tree costs no long path strings and a folder renamed during the walk
// is not re-entered by name. The stack of open folders is explicit: a backup
// store is only two levels deep, but a folder given here may be anything.
void walk(int folder_fd, DirSize& size)
{
    DIR* dir = ::fdopendir(folder_fd);
    if (!dir) {
        ::close(folder_fd);
        return;
    }
    std::vector<DIR*> stack { dir };
    while (!stack.empty()) {
        DIR* current = stack.back();
        errno = 0;
        dirent* entry = ::readdir(current);
        if (!entry) {
            ::closedir(current);
            stack.pop_back();
            continue;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info { };
        if (::fstatat(::dirfd(current), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(info.st_mode)) {
            size.total_bytes += static_cast<std::uint64_t>(info.st_size);
            size.file_count += 1;
        } else if (S_ISDIR(info.st_mode)) {
            int child
                = ::openat(::dirfd(current), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) continue;
            DIR* child_dir = ::fdopendir(child);
            if (!child_dir) {
                ::close(child);
                continue;
            }
            stack.push_back(child_dir);
        }
    }
}

bool metadata_readable(const fs::path& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

DirSize measure_dir_size(const fs::path& folder)
{
    DirSize size;
    // The folder itself may be reached through a link; what lies below it is
    // never followed.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) walk(fd, size);
    return size;
}

bool looks_like_backup_dir(const fs::path& folder)
{
    struct stat info { };
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return metadata_readable(folder / "Info.plist") && metadata_readable(folder / "Manifest.db");
}

std::optional<fs::path> find_newest_backup_dir(const fs::path& root, const std::optional<std::string>& udid)
{
    if (udid) {
        if (!device::pairing::is_device_udid(*udid)) return std::nullopt;
        fs::path folder = root / *udid;
        if (looks_like_backup_dir(folder)) return folder;
        return std::nullopt;
    }
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error) return std::nullopt;
    std::optional<fs::path> newest;
    struct timespec newest_time { };
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        fs::path candidate = entries->path();
        if (!looks_like_backup_dir(candidate)) continue;
        struct stat info { };
        struct timespec modified { };
        if (::stat((candidate / "Manifest.db").c_str(), &info) == 0) modified = info.st_mtim;
        bool later_or_equal = modified.tv_sec > newest_time.tv_sec
            || (modified.tv_sec == newest_time.tv_sec && modified.tv_nsec >= newest_time.tv_nsec);
        if (!newest || later_or_equal) {
            newest = candidate;
            newest_time = modified;
        }
    }
    return newest;
}

} // namespace quarnel::backup::direct
