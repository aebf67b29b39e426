/*
 * Opens a process descriptor for a pid and uses it to signal, poll and reap that process, and
 * separately reads facts about a pid from /proc. The handle's methods work on the descriptor, so
 * they stay tied to one process. The /proc functions take a bare pid and look it up again on each
 * call, so successive calls can describe different processes if the id is reused between them.
 */
#include "platform/process_handle.h"

#include "platform/files/descriptors.h"
#include "platform/files/regular_files.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarnel::platform {

namespace {

// The kernel's process-descriptor calls; glibc 2.36 has no wrappers for them.
int pidfd_open(int pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfd_send_signal(int fd, int signal)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
}

// The whole of a small /proc file; none when it cannot be read or holds more
// than `max_bytes`.
std::optional<std::string> read_proc_file(const std::string& path, std::size_t max_bytes)
{
    auto fd = open_regular(path);
    if (!fd) return std::nullopt;
    // /proc tells no size: the read stops one byte past the limit.
    auto content = read_up_to(fd->get(), max_bytes + 1);
    // The extra byte tells a file of exactly max_bytes, which is accepted, from a longer one,
    // which is refused rather than cut short.
    if (!content || content->size() > max_bytes) return std::nullopt;
    return std::move(*content);
}

} // namespace

Result<ProcessHandle> ProcessHandle::open(int pid)
{
    // Zero and negative ids name no single process, so they are reported as "no such process"
    // without asking the kernel.
    if (pid <= 0) return fail(os_error_text(ESRCH));
    core::UniqueFd fd(pidfd_open(pid));
    if (!fd.is_open()) return fail(os_error_text(errno));
    return ProcessHandle(std::move(fd), pid);
}

bool ProcessHandle::is_running() const
{
    // A process descriptor turns readable when its process ends.
    pollfd entry { m_fd.get(), POLLIN, 0 };
    int ready;
    do
        ready = ::poll(&entry, 1, 0);
    while (ready < 0 && errno == EINTR);
    // With a zero timeout, 0 means that no end has been signalled yet. A poll error counts as not
    // running.
    return ready == 0;
}

bool ProcessHandle::send_signal(int signal) const
{
    return pidfd_send_signal(m_fd.get(), signal) == 0;
}

// An interrupted poll resumes with the time that is left: of 500 ms, a signal after 200 ms leaves
// 300. A timeout of zero makes this a single check.
bool ProcessHandle::wait_for_exit(std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry { m_fd.get(), POLLIN, 0 };
        // A negative timeout would make poll wait forever, so a deadline already passed becomes 0.
        int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

Result<ExitStatus> ProcessHandle::wait_child() const
{
    siginfo_t info {};
    // WEXITED limits the wait to processes that ended, leaving out stops and continues. Success
    // also reaps the child, so a second call fails.
    while (::waitid(P_PIDFD, static_cast<id_t>(m_fd.get()), &info, WEXITED) != 0)
        if (errno != EINTR) return fail(os_error_text(errno));
    ExitStatus status;
    // si_status holds the exit code or the signal number depending on si_code; the field not set
    // keeps its default.
    if (info.si_code == CLD_EXITED)
        status.exit_code = info.si_status;
    else
        status.signal = info.si_status;
    return status;
}

std::optional<std::vector<std::string>> process_arguments(int pid)
{
    auto content = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline", 1 << 20);
    // Kernel threads and processes waiting to be reaped have an empty command line, which is
    // reported as none.
    if (!content || content->empty()) return std::nullopt;
    std::vector<std::string> arguments;
    std::string_view rest(*content);
    while (!rest.empty()) {
        // Arguments end in NUL bytes: "ls\0-l\0" gives "ls" and "-l", and an empty argument
        // between two NULs is kept. Text after the last NUL becomes a final argument.
        auto end = rest.find('\0');
        arguments.emplace_back(rest.substr(0, end));
        if (end == rest.npos) break;
        rest.remove_prefix(end + 1);
    }
    return arguments;
}

std::optional<std::filesystem::path> process_working_dir(int pid)
{
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error);
    if (error) return std::nullopt;
    return target;
}

std::optional<unsigned> process_owner(int pid)
{
    struct stat facts { };
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &facts) != 0) return std::nullopt;
    return static_cast<unsigned>(facts.st_uid);
}

std::optional<std::string> process_environment_value(int pid, std::string_view name)
{
    // The kernel shows the environment block the program was started with, so variables it adds
    // later usually do not appear.
    auto content = read_proc_file("/proc/" + std::to_string(pid) + "/environ", 1 << 20);
    if (!content) return std::nullopt;
    std::string_view rest(*content);
    while (!rest.empty()) {
        auto end = rest.find('\0');
        std::string_view entry = rest.substr(0, end);
        // The size test comes first so that the index is valid. For HOME, "HOMEPAGE=x" fails at
        // the "=" test, while "HOME=" matches and returns an empty string, not none.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        if (end == rest.npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

} // namespace quarnel::platform
