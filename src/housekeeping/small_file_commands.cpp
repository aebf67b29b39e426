#include "housekeeping/small_file_commands.h"

#include "core/handles.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::housekeeping {

namespace fs = std::filesystem;

fs::path default_export_dir()
{
    if (auto downloads = platform::downloads_dir()) return *downloads / "Quarnel_Export";
    return "./Quarnel_Export";
}

// Writes all of `content` to a new file beside `target` and renames it into
// place; keeps the mode of a file it replaces.
static Result<void> write_replacing(const fs::path& target, const std::string& content)
{
    auto write_failed = [](int error) { return fail(coded_io_error(ErrorCode::FileWriteFailed, error)); };
    fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Formatted rather than joined with operator+: GCC 12 warns falsely
    // (-Wrestrict) about `"." + std::string` at -O3.
    std::string temp = (folder / fmt::format(".{}.quarnel-XXXXXX", target.filename().string())).string();
    core::UniqueFd fd(::mkstemp(temp.data()));
    if (!fd.is_open()) return write_failed(errno);
    struct stat existing { };
    mode_t mode = 0666 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
    auto abandon = [&](int error) {
        ::unlink(temp.c_str());
        return write_failed(error);
    };
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return abandon(errno);
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) return abandon(errno);
    if (::close(fd.release()) != 0) return abandon(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
    return {};
}

Result<std::optional<fs::path>> save_text_file(
    platform::Dialogs& dialogs, const std::string& suggested_name, const std::string& content)
{
    auto chosen
        = dialogs.save_file({ .title = "", .suggested_name = suggested_name, .start_dir = std::nullopt });
    if (!chosen) return std::optional<fs::path> {};
    QZ_TRY_VOID(write_replacing(*chosen, content));
    return chosen;
}

Result<void> open_log_folder(const std::optional<fs::path>& log_dir, platform::Opener& opener)
{
    if (!log_dir) return fail("the application log folder cannot be resolved: no home folder");
    std::error_code error;
    fs::create_directories(*log_dir, error);
    if (error) return fail(os_error_text(error));
    return opener.open_path(*log_dir);
}

} // namespace quarnel::housekeeping
