#include "platform/unfinished_outputs.h"

#include "core/handles.h"
#include "platform/files/descriptors.h"
#include "platform/files/folders.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/identity.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace quarnel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view list_suffix = ".list";
constexpr std::string_view header_mark = "quarnel-unfinished-outputs 2 ";
// Linux's largest process ID (PID_MAX_LIMIT).
constexpr std::uint32_t pid_limit = 1u << 22;

#if QUARNEL_TEST_HOOKS
std::atomic<bool> g_refuse_nameless { false };
#endif

std::unexpected<SysError> not_recorded(const fs::path& path)
{
    return std::unexpected(SysError { "record", path, ENOLCK, SysFault::NotRecorded });
}

std::string read_small(const char* path)
{
    auto content = read_regular(path, 4096);
    return content ? *content : std::string();
}

std::string boot_id()
{
    auto id = read_small("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    if (id.empty() || id.find_first_of(" \n") != std::string::npos) return "-";
    return id;
}

// The process's start in clock ticks after boot (field 22 of /proc/PID/stat,
// the 20th after the command's closing parenthesis); 0 when not known.
std::uint64_t process_start(std::uint32_t pid)
{
    auto stat = read_small(fmt::format("/proc/{}/stat", pid).c_str());
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::string_view rest = std::string_view(stat).substr(close + 1);
    for (int field = 0; field < 20; ++field) {
        auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return 0;
        rest.remove_prefix(start);
        if (field == 19) break;
        auto end = rest.find(' ');
        if (end == std::string_view::npos) return 0;
        rest.remove_prefix(end);
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    return error == std::errc() && end != rest.data() ? value : 0;
}

// A path as a list may hold it: absolute, in its normal form (no ".", "..",
// doubled or trailing slash), with a name, and no NUL.
bool is_listed_path(std::string_view text)
{
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) return false;
    fs::path path { std::string(text) };
    auto name = path.filename().native();
    return !name.empty() && name != "." && name != ".." && path.lexically_normal().native() == text;
}

std::string line_of(const UnfinishedOutput& file)
{
    auto line = file.identified()
        ? fmt::format("F {} {} {} {} {} ", file.device, file.inode, file.folder_device, file.folder_inode,
            file.path.native().size())
        : fmt::format("N {} {} {} ", file.folder_device, file.folder_inode, file.path.native().size());
    line += file.path.native();
    line += '\n';
    return line;
}

std::string done_line(const fs::path& path)
{
    auto line = fmt::format("X {} ", path.native().size());
    line += path.native();
    line += '\n';
    return line;
}

// A register folder: `base` (made with its missing parents, 0700) holding
// `name`, opened without following a link and accepted only as this user's
// folder that no one else can write.
struct RegisterFolder {
    core::UniqueFd fd;
    std::vector<fs::path> made; // innermost first
    fs::path path;
};

bool is_own_private_folder(int fd)
{
    struct stat info { };
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 022) == 0;
}

std::optional<RegisterFolder> open_register_folder(const fs::path& path, bool create)
{
    RegisterFolder folder;
    folder.path = path;
    if (create)
        for (fs::path missing = path; !missing.empty() && missing != missing.parent_path();
             missing = missing.parent_path()) {
            struct stat seen { };
            if (::lstat(missing.c_str(), &seen) == 0 || errno != ENOENT) break;
            folder.made.push_back(missing);
        }
    for (auto made = folder.made.rbegin(); made != folder.made.rend(); ++made)
        if (::mkdir(made->c_str(), 0700) != 0 && errno != EEXIST) break;
    // The base may be reached through links (the user's choice of home); the
    // register's own folder never is.
    core::UniqueFd base(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (base.is_open())
        folder.fd = core::UniqueFd(
            ::openat(base.get(), path.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.fd.is_open() || !is_own_private_folder(folder.fd.get())) {
        for (const auto& made : folder.made)
            if (::rmdir(made.c_str()) != 0) break;
        return std::nullopt;
    }
    return folder;
}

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
        // The list names the file by its absolute path in its normal form
        // (the sweep refuses any other); the register keys it as given.
        std::error_code unknown;
        fs::path listed = fs::absolute(path, unknown).lexically_normal();
        if (unknown || !is_listed_path(listed.native()))
            return std::unexpected(SysError { "create", path, EINVAL });
        core::UniqueFd folder(::open(listed.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.is_open()) return std::unexpected(SysError { "create", path, errno });
        struct stat folder_info { };
        if (::fstat(folder.get(), &folder_info) != 0)
            return std::unexpected(SysError { "create", path, errno });
        // Nothing is made that no list could name.
        if (!m_list.is_open()) open_list();
        if (!m_list.is_open() || m_list_cut) return not_recorded(path);
        UnfinishedOutput file { listed, 0, 0, static_cast<std::uint64_t>(folder_info.st_dev),
            static_cast<std::uint64_t>(folder_info.st_ino) };
        auto made = create_nameless(folder.get(), file, mode);
        if (!made && made.error().error_number == EOPNOTSUPP) made = create_named(folder.get(), file, mode);
        if (!made) {
            if (m_files.empty()) remove_list();
            return std::unexpected(made.error());
        }
        m_files.insert_or_assign(path.native(), std::move(file));
        return made->release();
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
    // A line cut short ends the list's reading: after a failed write no
    // later line would be read, so no file is made until the list is new.
    bool write_down(std::string_view line)
    {
        if (!m_list.is_open() || m_list_cut) return false;
        m_list_cut = !write_all(m_list.get(), line).has_value();
        return !m_list_cut;
    }

    // The file made nameless in its folder, its identity written down, then
    // linked under its name: a kill at any point leaves either no file or a
    // file the list names. EOPNOTSUPP where the folder's file system cannot.
    SysResult<core::UniqueFd> create_nameless(int folder, UnfinishedOutput& file, std::uint32_t mode)
    {
        const auto& path = file.path;
#if QUARNEL_TEST_HOOKS
        if (g_refuse_nameless.load()) return std::unexpected(SysError { "create", path, EOPNOTSUPP });
#endif
        core::UniqueFd fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode)));
        if (!fd.is_open()) {
            int error = errno;
            if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) error = EOPNOTSUPP;
            return std::unexpected(SysError { "create", path, error });
        }
        struct stat info { };
        if (::fstat(fd.get(), &info) != 0) return std::unexpected(SysError { "create", path, errno });
        file.device = static_cast<std::uint64_t>(info.st_dev);
        file.inode = static_cast<std::uint64_t>(info.st_ino);
        if (!write_down(line_of(file))) return not_recorded(path);
        auto name = path.filename();
        int linked = ::linkat(fd.get(), "", folder, name.c_str(), AT_EMPTY_PATH);
        if (linked != 0 && (errno == ENOENT || errno == EPERM))
            linked = ::linkat(AT_FDCWD, fmt::format("/proc/self/fd/{}", fd.get()).c_str(), folder,
                name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0) {
            int error = errno;
            (void)write_down(done_line(path));
            file.device = file.inode = 0;
            // No links on this file system (exFAT), or no /proc: the other way.
            if (error == EPERM || error == ENOENT || error == EOPNOTSUPP) error = EOPNOTSUPP;
            return std::unexpected(SysError { "create", path, error });
        }
        return fd;
    }

    // Where files cannot be made nameless (FUSE drives, exFAT). The
    // process's own temporary name is written down before its file is made,
    // as no other program makes it; any other name is made exclusively, empty,
    // and its identity written down before a byte is written to it: a kill
    // between the two leaves an empty file, never content no list names.
    SysResult<core::UniqueFd> create_named(int folder, UnfinishedOutput& file, std::uint32_t mode)
    {
        const auto& path = file.path;
        auto name = path.filename();
        bool own_name = is_temporary_name_of(name.native(), static_cast<std::uint32_t>(::getpid()));
        file.device = file.inode = 0;
        if (own_name && !write_down(line_of(file))) return not_recorded(path);
        core::UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
            static_cast<mode_t>(mode)));
        if (!fd.is_open()) {
            int error = errno;
            if (own_name) (void)write_down(done_line(path));
            return std::unexpected(SysError { "create", path, error });
        }
        struct stat info { };
        if (::fstat(fd.get(), &info) == 0) {
            file.device = static_cast<std::uint64_t>(info.st_dev);
            file.inode = static_cast<std::uint64_t>(info.st_ino);
            if (write_down(line_of(file))) return fd;
        }
        remove_name_of_open_file(path, fd.get());
        (void)write_down(done_line(path));
        file.device = file.inode = 0;
        return not_recorded(path);
    }

    void open_list()
    {
        for (const auto& candidate : unfinished_output_folders()) {
            auto folder = open_register_folder(candidate, true);
            if (!folder) continue;
            // A list of an earlier process of this ID was swept at start; one
            // still there (a process that swept nothing) is replaced.
            auto name = fmt::format("{}{}", ::getpid(), list_suffix);
            (void)::unlinkat(folder->fd.get(), name.c_str(), 0);
            core::UniqueFd list(::openat(folder->fd.get(), name.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
            auto pid = static_cast<std::uint32_t>(::getpid());
            std::string header = fmt::format("{}{} {} {}\n", header_mark, pid, boot_id(), process_start(pid));
            if (list.is_open() && write_all(list.get(), std::string_view(header))) {
                m_list = std::move(list);
                m_folder = std::move(*folder);
                m_list_name = std::move(name);
                return;
            }
            if (list.is_open()) (void)::unlinkat(folder->fd.get(), name.c_str(), 0);
            for (const auto& made : folder->made)
                if (::rmdir(made.c_str()) != 0) break;
        }
    }

    void remove_list()
    {
        if (!m_list.is_open()) return;
        (void)::unlinkat(m_folder.fd.get(), m_list_name.c_str(), 0);
        m_list.reset();
        m_list_cut = false;
        m_folder.fd.reset();
        // Only an empty one goes: another process's list keeps the folder.
        for (const auto& made : m_folder.made)
            if (::rmdir(made.c_str()) != 0) break;
        m_folder.made.clear();
    }

    std::timed_mutex m_lock; // guards everything below
    bool m_closed = false;
    std::unordered_map<std::string, UnfinishedOutput> m_files; // by path
    core::UniqueFd m_list;
    RegisterFolder m_folder;
    std::string m_list_name;
    bool m_list_cut = false; // a write to the list failed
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

// A path of `length` bytes and its line feed, taken off the front of `text`.
std::optional<std::string_view> take_path(std::string_view& text, std::optional<std::uint64_t> length)
{
    if (!length || *length == 0 || *length >= text.size() || text[*length] != '\n') return std::nullopt;
    auto path = text.substr(0, *length);
    text.remove_prefix(*length + 1);
    return path;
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

std::vector<fs::path> unfinished_output_folders()
{
    std::vector<fs::path> folders;
    if (auto base = app_support_dir()) folders.push_back(*base / "unfinished-outputs");
    if (auto runtime = runtime_dir())
        folders.push_back(*runtime / "kqz_unfinished-outputs");
    else
        folders.push_back(temp_dir() / fmt::format("kqz_unfinished-outputs-{}", ::geteuid()));
    return folders;
}

std::optional<std::uint32_t> unfinished_output_list_owner(std::string_view file_name)
{
    if (!file_name.ends_with(list_suffix)) return std::nullopt;
    auto digits = file_name.substr(0, file_name.size() - list_suffix.size());
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (digits.empty() || digits.front() == '0' || error != std::errc()
        || end != digits.data() + digits.size() || pid == 0 || pid >= pid_limit)
        return std::nullopt;
    return pid;
}

bool is_temporary_name_of(std::string_view name, std::uint32_t owner)
{
    for (std::string_view companion : { "-journal", "-wal", "-shm" })
        if (name.ends_with(companion)) {
            name.remove_suffix(companion.size());
            break;
        }
    if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
    name.remove_suffix(4);
    auto mark = fmt::format(".quarnel-{}-", owner);
    auto at = name.rfind(mark);
    if (at == std::string_view::npos || at == 0) return false;
    auto counter = name.substr(at + mark.size());
    return !counter.empty()
        && std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<UnfinishedOutputList> parse_unfinished_output_list(
    std::string_view content, std::uint32_t owner)
{
    auto header_end = content.find('\n');
    if (!content.starts_with(header_mark) || header_end == std::string_view::npos) return std::nullopt;
    std::string_view header = content.substr(header_mark.size(), header_end + 1 - header_mark.size());
    content.remove_prefix(header_end + 1);
    UnfinishedOutputList list;
    auto pid = take_number(header);
    auto blank = header.find(' ');
    if (!pid || *pid != owner || blank == std::string_view::npos || blank == 0) return std::nullopt;
    list.owner = owner;
    list.boot_id = std::string(header.substr(0, blank));
    header.remove_prefix(blank + 1);
    auto [end, error] = std::from_chars(header.data(), header.data() + header.size(), list.started);
    if (error != std::errc() || std::string_view(end, header.data() + header.size()) != "\n")
        return std::nullopt;

    std::unordered_map<std::string, std::size_t> at; // path -> its place in `files`
    std::vector<std::optional<UnfinishedOutput>> files;
    while (content.size() >= 2 && content[1] == ' ') {
        char kind = content[0];
        content.remove_prefix(2);
        UnfinishedOutput file;
        std::optional<std::string_view> path;
        if (kind == 'F') {
            auto device = take_number(content);
            auto inode = device ? take_number(content) : std::nullopt;
            auto folder_device = inode ? take_number(content) : std::nullopt;
            auto folder_inode = folder_device ? take_number(content) : std::nullopt;
            path = take_path(content, folder_inode ? take_number(content) : std::nullopt);
            if (!path || (*device == 0 && *inode == 0)) break;
            file = { fs::path(std::string(*path)), *device, *inode, *folder_device, *folder_inode };
        } else if (kind == 'N') {
            auto folder_device = take_number(content);
            auto folder_inode = folder_device ? take_number(content) : std::nullopt;
            path = take_path(content, folder_inode ? take_number(content) : std::nullopt);
            if (!path) break;
            file = { fs::path(std::string(*path)), 0, 0, *folder_device, *folder_inode };
        } else if (kind == 'X') {
            path = take_path(content, take_number(content));
            if (!path) break;
        } else {
            break;
        }
        if (!is_listed_path(*path)) continue;
        auto [place, added] = at.try_emplace(std::string(*path), files.size());
        if (added) files.emplace_back();
        if (kind == 'X')
            files[place->second].reset();
        else
            files[place->second] = std::move(file);
    }
    for (auto& file : files)
        if (file) list.files.push_back(std::move(*file));
    return list;
}

std::vector<StaleUnfinishedOutputList> stale_unfinished_output_lists()
{
    std::vector<StaleUnfinishedOutputList> stale;
    auto own = static_cast<std::uint32_t>(::getpid());
    std::string this_boot = boot_id();
    for (const auto& path : unfinished_output_folders()) {
        auto folder = open_register_folder(path, false);
        if (!folder) continue;
        auto entries = list_folder(folder->fd.get());
        if (!entries) continue;
        for (const auto& entry : *entries) {
            auto owner = unfinished_output_list_owner(entry.name);
            if (!owner) continue;
            auto opened = open_regular_at_with_status(folder->fd.get(), entry.name);
            if (!opened || opened->status.uid != ::geteuid() || opened->status.size > max_list_bytes)
                continue;
            auto content = read_up_to(opened->fd.get(), max_list_bytes + 1);
            if (!content || content->size() > max_list_bytes) continue;
            auto list = parse_unfinished_output_list(*content, *owner);
            // A run killed while it began its list leaves it empty or its
            // header cut: a list naming nothing, once its ID has ended.
            std::string_view begun(*content);
            if (!list && begun.find('\n') == std::string_view::npos
                && (std::string_view(header_mark).starts_with(begun) || begun.starts_with(header_mark))
                && (*owner == own || !process_is_alive(*owner)))
                list = UnfinishedOutputList { *owner, "-", 0, {} };
            if (!list) continue;
            if (*owner != own && process_is_alive(*owner)) {
                // The same run still going: the same boot and the same start.
                // Without /proc to tell, a live ID keeps its list.
                auto started = process_start(*owner);
                bool known = list->boot_id != "-" && list->started != 0 && started != 0;
                if (!known || (list->boot_id == this_boot && list->started == started)) continue;
            }
            core::UniqueFd folder_fd(::dup(folder->fd.get()));
            if (!folder_fd.is_open()) continue;
            stale.push_back({ path / entry.name, std::move(folder_fd), entry.name, opened->status.device,
                opened->status.inode, std::move(*list) });
        }
    }
    return stale;
}

void remove_stale_unfinished_output_list(const StaleUnfinishedOutputList& list)
{
    auto info = status_at(list.folder.get(), list.name);
    if (info && info->is_regular() && info->device == list.device && info->inode == list.inode)
        (void)remove_at(list.folder.get(), list.name, RemoveKind::File);
}

#if QUARNEL_TEST_HOOKS
void reopen_unfinished_outputs()
{
    the_register().reopen();
}

void refuse_nameless_files_for_test(bool refuse)
{
    g_refuse_nameless = refuse;
}
#endif

} // namespace quarnel::platform
