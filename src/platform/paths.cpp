/*
 * Works out the application's folders from environment variables, falling back on the home folder.
 * xdg_dir joins the two for the base folders, and the application's own folders add their names to
 * those bases. Nothing is created, tested for existence or cached, so a caller must expect folders
 * that are not there yet, and none when no home is known. The values come from getenv, so no other
 * thread may change the environment during a call.
 */
#include "platform/paths.h"

#include "core/utf8.h"
#include "platform/files/regular_files.h"

#include <cstdlib>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace quarnel::platform {

namespace fs = std::filesystem;

// A variable set to an empty string counts as unset. The value is copied, so a later change to the
// environment does not touch it.
std::optional<std::string> env_value(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// The XDG base-directory rule: a variable counts only when it holds an absolute path.
static std::optional<fs::path> xdg_dir(const char* variable, const char* fallback_below_home)
{
    // A relative value is passed over as if unset. The home folder is looked up only when the
    // fallback needs it.
    if (auto value = env_value(variable); value && fs::path(*value).is_absolute()) return fs::path(*value);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / fallback_below_home;
}

std::optional<fs::path> home_dir()
{
    if (auto home = env_value("HOME")) return fs::path(*home);
    // sysconf gives -1 when the system names no limit, hence the fixed size instead.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry {};
    passwd* result = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving result null. pw_dir points
    // into the buffer, so it is copied into a path before the buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result
        && result->pw_dir && *result->pw_dir)
        return fs::path(result->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> application_support_dir()
{
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}
std::optional<fs::path> caches_dir()
{
    return xdg_dir("XDG_CACHE_HOME", ".cache");
}
std::optional<fs::path> logs_dir()
{
    return xdg_dir("XDG_STATE_HOME", ".local/state");
}

// XDG_DOWNLOAD_DIR from the environment or from user-dirs.dirs, whose values
// are "$HOME/Name" or absolute paths.
std::optional<fs::path> downloads_dir()
{
    auto home = home_dir();
    auto expand = [&](std::string value) -> std::optional<fs::path> {
        if (value.starts_with("$HOME")) {
            if (!home) return std::nullopt;
            // For "$HOME/Files" this leaves "/Files". The leading slashes must go, because joining
            // an absolute path would replace the home folder instead of adding to it.
            std::string rest = value.substr(5);
            while (rest.starts_with('/'))
                rest.erase(0, 1);
            return rest.empty() ? *home : *home / rest;
        }
        if (fs::path(value).is_absolute()) return fs::path(value);
        return std::nullopt;
    };
    // A value that expand cannot use does not end the search; the file is tried next.
    if (auto value = env_value("XDG_DOWNLOAD_DIR"))
        if (auto path = expand(*value)) return path;
    if (auto config = xdg_dir("XDG_CONFIG_HOME", ".config")) {
        // The user's own file, read only when it is a small regular file.
        std::istringstream in(read_regular(*config / "user-dirs.dirs", 1 << 20).value_or(std::string()));
        std::string line;
        // The first line with a usable value wins. A commented line does not begin with the key
        // and is passed over.
        while (std::getline(in, line)) {
            constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
            if (!line.starts_with(key)) continue;
            std::string value = line.substr(key.size());
            // The file's values are normally quoted; the size test keeps a lone quote from
            // counting as both ends.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (auto path = expand(value)) return path;
        }
    }
    if (!home) return std::nullopt;
    return *home / "Downloads";
}

fs::path temp_dir()
{
    if (auto value = env_value("TMPDIR")) return fs::path(*value);
    return "/tmp";
}

// Unlike the other XDG folders this has no fallback below home, so callers must handle none.
std::optional<fs::path> runtime_dir()
{
    if (auto value = env_value("XDG_RUNTIME_DIR"); value && fs::path(*value).is_absolute())
        return fs::path(*value);
    return std::nullopt;
}

std::optional<fs::path> app_support_dir()
{
    auto base = application_support_dir();
    if (!base) return std::nullopt;
    return *base / product_name;
}

std::optional<fs::path> kept_caches_dir()
{
    auto caches = caches_dir();
    if (!caches) return std::nullopt;
    return *caches / "quarnel" / "kept";
}

std::optional<fs::path> app_log_dir()
{
    auto base = logs_dir();
    if (!base) return std::nullopt;
    return *base / app_identifier;
}

std::optional<fs::path> system_backup_dir()
{
    auto base = application_support_dir();
    if (!base) return std::nullopt;
    return *base / "MobileSync" / "Backup";
}

// On Linux this link names the running program's file, whatever the current directory or the name
// it was started by.
std::optional<fs::path> executable_path()
{
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

// A value that is not valid UTF-8 is treated as unset.
std::optional<std::string> development_source_dir()
{
    auto value = env_value("QUARNEL_SOURCE_DIR");
    if (!value || !core::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

} // namespace quarnel::platform
