#include "platform/unfinished_outputs.h"

#include "core/handles.h"
#include "platform/files/descriptors.h"
#include "platform/files/regular_files.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>

namespace quarnel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view list_suffix = ".list";

class Register {
public:
    ~Register()
    {
        // A process that ends normally with nothing unfinished (a test, a
        // tool) leaves no empty list behind.
        std::lock_guard guard(m_lock);
        if (m_files.empty()) remove_list();
    }

    SysResult<int> create(const fs::path& path, std::uint32_t mode)
    {
        std::lock_guard guard(m_lock);
        if (m_closed) return std::unexpected(SysError { "create", path, ECANCELED });
        // Named before it exists: a process killed between the creation and
        // the line with the file's identity still leaves a name that a later
        // start finds (and removes only where the name is its own, see
        // backup/deletion).
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        const std::int64_t named_at = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
        write_down({ path, 0, 0, named_at });
        int fd = ::open(
            path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
        if (fd < 0) {
            int error = errno;
            if (m_files.empty()) remove_list();
            return std::unexpected(SysError { "create", path, error });
        }
        struct statx made { };
        UnfinishedOutput file { path };
        bool born_known = false;
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &made) == 0) {
            file.device = static_cast<std::uint64_t>(makedev(made.stx_dev_major, made.stx_dev_minor));
            file.inode = made.stx_ino;
            std::int64_t born
                = static_cast<std::int64_t>(made.stx_btime.tv_sec) * 1'000'000'000 + made.stx_btime.tv_nsec;
            born_known = (made.stx_mask & STATX_BTIME) && born_at_its_naming(born, named_at);
        }
        // The naming's line already tells a later start this file by its
        // birth; only a file system that keeps no birth time needs the
        // identity written down (a second write for each photo of an export).
        if (!born_known && file.identified()) write_down(file);
        m_files.insert_or_assign(path.native(), std::move(file));
        return fd;
    }

    void forget(const fs::path& path)
    {
        std::lock_guard guard(m_lock);
        m_files.erase(path.native());
        // Nothing unfinished: no list, and none of the folders made for it,
        // is left (the next file makes them again).
        if (m_files.empty()) remove_list();
    }

    std::optional<std::vector<UnfinishedOutput>> close(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock guard(m_lock, std::defer_lock);
        if (!guard.try_lock_until(deadline)) return std::nullopt;
        m_closed = true;
        std::vector<UnfinishedOutput> files;
        files.reserve(m_files.size());
        for (auto& [name, file] : m_files)
            files.push_back(std::move(file));
        m_files.clear();
        return files;
    }

    void remove_list_now()
    {
        std::unique_lock guard(m_lock, std::defer_lock);
        if (!guard.try_lock_for(std::chrono::milliseconds(100))) return;
        remove_list();
    }

    void reopen()
    {
        std::lock_guard guard(m_lock);
        m_closed = false;
    }

private:
    // Appends the file's line to the list, opening the list first; a list
    // that cannot be written leaves the file named in memory only.
    void write_down(const UnfinishedOutput& file)
    {
        if (!m_list.is_open() && !m_list_failed) open_list();
        if (!m_list.is_open()) return;
        std::string line = fmt::format("{} {} {} ", file.device,
            file.identified() ? file.inode : static_cast<std::uint64_t>(file.named_at_ns),
            file.path.native().size());
        line += file.path.native();
        line += '\n';
        (void)write_all(m_list.get(), std::string_view(line));
    }

    void open_list()
    {
        auto folder = unfinished_output_folder();
        if (!folder) {
            m_list_failed = true;
            return;
        }
        // The folders made for the list, innermost first, so that they go with it.
        m_made_folders.clear();
        for (fs::path missing = *folder; !missing.empty() && !fs::exists(missing);
             missing = missing.parent_path())
            m_made_folders.push_back(missing);
        for (auto made = m_made_folders.rbegin(); made != m_made_folders.rend(); ++made)
            ::mkdir(made->c_str(), 0700);
        m_list_path = *folder / fmt::format("{}{}", ::getpid(), list_suffix);
        // A list of an earlier process of this ID was swept at start; one
        // still there is stale all the same (its process is this one now).
        m_list = core::UniqueFd(::open(
            m_list_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!m_list.is_open()) {
            m_list_failed = true;
            remove_made_folders();
        }
    }

    // Only an empty one goes: another process's list keeps the folder.
    void remove_made_folders()
    {
        for (const auto& made : m_made_folders)
            if (::rmdir(made.c_str()) != 0) break;
        m_made_folders.clear();
    }

    void remove_list()
    {
        if (!m_list.is_open()) return;
        ::unlink(m_list_path.c_str());
        m_list.reset();
        remove_made_folders();
    }

    std::timed_mutex m_lock; // guards everything below
    bool m_closed = false;
    std::unordered_map<std::string, UnfinishedOutput> m_files; // by path
    core::UniqueFd m_list;
    fs::path m_list_path;
    std::vector<fs::path> m_made_folders; // for the list, innermost first
    bool m_list_failed = false;
};

Register& the_register()
{
    static Register files;
    return files;
}

// A decimal number and the blank after it, taken off the front of `text`.
std::optional<std::uint64_t> take_number(std::string_view& text)
{
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() || end == text.data() + text.size() || *end != ' ')
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    return value;
}

} // namespace

SysResult<int> create_unfinished_output(const fs::path& path, std::uint32_t mode)
{
    if (path.native().find('\0') != std::string::npos)
        return std::unexpected(SysError { "create", path, EINVAL });
    return the_register().create(path, mode);
}

void forget_unfinished_output(const fs::path& path)
{
    the_register().forget(path);
}

std::optional<std::vector<UnfinishedOutput>> close_unfinished_outputs(
    std::chrono::steady_clock::time_point deadline)
{
    return the_register().close(deadline);
}

void remove_unfinished_output_list()
{
    the_register().remove_list_now();
}

std::optional<fs::path> unfinished_output_folder()
{
    auto base = app_support_dir();
    if (!base) return std::nullopt;
    return *base / "unfinished-outputs";
}

std::optional<std::uint32_t> unfinished_output_list_owner(std::string_view file_name)
{
    if (!file_name.ends_with(list_suffix)) return std::nullopt;
    auto digits = file_name.substr(0, file_name.size() - list_suffix.size());
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return pid;
}

std::vector<UnfinishedOutput> read_unfinished_output_list(const fs::path& list)
{
    // A list holds what ran at once; a larger one is not the program's.
    constexpr std::size_t max_list_bytes = 64 << 20;
    std::vector<UnfinishedOutput> files;
    std::unordered_map<std::string, std::size_t> at; // path -> its place in `files`
    auto content = read_regular(list, max_list_bytes);
    if (!content) return files;
    std::string_view rest(*content);
    while (!rest.empty()) {
        auto device = take_number(rest);
        auto inode = device ? take_number(rest) : std::nullopt;
        auto length = inode ? take_number(rest) : std::nullopt;
        if (!length || *length == 0 || *length >= rest.size() || rest[*length] != '\n') break;
        auto path = rest.substr(0, *length);
        rest.remove_prefix(*length + 1);
        if (path.find('\0') != std::string_view::npos) continue;
        UnfinishedOutput file { fs::path(std::string(path)), *device, *inode };
        if (*device == 0) {
            file.named_at_ns = static_cast<std::int64_t>(std::min<std::uint64_t>(*inode, INT64_MAX));
            file.inode = 0;
        }
        if (auto [place, added] = at.try_emplace(file.path.native(), files.size()); added)
            files.push_back(std::move(file));
        else
            files[place->second] = std::move(file);
    }
    return files;
}

#if QUARNEL_TEST_HOOKS
void reopen_unfinished_outputs()
{
    the_register().reopen();
}
#endif

} // namespace quarnel::platform
