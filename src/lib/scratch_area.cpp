/*
 * Picks, creates and checks the per-user folder for decrypted data. The path is handed out only
 * after the folder passes the check, whether it was just made or already stood there.
 */
#include "lib/scratch_area.h"

#include "platform/paths.h"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel {

namespace fs = std::filesystem;

Result<fs::path> scratch_root() {
    fs::path root;
    if (auto runtime = platform::runtime_dir())
        root = *runtime / "kqz_scratch";
    else
        root = platform::temp_dir() / fmt::format("kqz_scratch-{}", ::getuid());
    // This error goes unread: when the parent is missing, the mkdir below fails and reports it.
    std::error_code error;
    fs::create_directories(root.parent_path(), error);
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("cannot create the scratch folder {}: {}", root.string(), os_error_text(errno)));
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0)
        return fail(fmt::format("cannot inspect the scratch folder {}: {}", root.string(), os_error_text(errno)));
    // The mask 07777 covers the setuid, setgid and sticky bits too, so a folder with mode 02700 is
    // refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 07777) != 0700)
        return fail(fmt::format(
            "the scratch folder {} is not a private folder of this user (a link, another owner or open permissions); "
            "refusing to put decrypted data there",
            root.string()));
    return root;
}

Result<std::size_t> sweep_stale_scratch(const fs::path&) {
    // FIXME: the sweep itself comes with the start-up work.
    return std::size_t { 0 };
}

} // namespace quarnel
