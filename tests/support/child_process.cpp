/*
 * Spawns a program with a pipe on its standard input and another on its output, and follows its
 * end through a pidfd. Output collects in m_buffered until read_line() can hand out a whole line.
 * wait() reaps the child and keeps the result in m_status, which also tells the destructor whether
 * a process is left to kill. No lock guards this state.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quarnel::testing {

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::filesystem::path& stderr_file, const Environment& overrides, QuitSignals quit_signals)
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        // An overridden variable is left out here and added below, so its name does not appear
        // twice in the child's environment.
        if (!overrides.contains(std::string(text.substr(0, text.find('='))))) variables.emplace_back(text);
    }
    for (const auto& [name, value] : overrides)
        variables.push_back(name + "=" + value);
    // The pointers lead into the strings of `variables`, so they are taken once that vector is
    // complete; growing it later could move the strings.
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    int in_pipe[2], out_pipe[2];
    // Close-on-exec keeps these ends out of other children. A stray copy of the input's write end
    // would stop the child from seeing the end of its input after close_input().
    if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> strings { program.string() };
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // Whatever the test runner ignores or this thread blocks, the child
    // starts as the case says.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    for (int signal_number : { SIGTERM, SIGINT, SIGHUP, SIGPIPE })
        sigaddset(&defaults, signal_number);
    sigemptyset(&mask);
    if (quit_signals == QuitSignals::Blocked)
        for (int signal_number : { SIGTERM, SIGINT, SIGHUP })
            sigaddset(&mask, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &mask);
    // Ignored signals and the mask both survive exec; without these flags posix_spawn would
    // disregard the two sets.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    int rc = ::posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    m_in = in_pipe[1];
    m_out = out_pipe[0];
    // posix_spawn returns the error number itself, so the text comes from rc and not from errno.
    if (rc != 0) throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
    // A pidfd turns readable when the child ends, which lets wait() use poll() with a limit that
    // waitpid() does not offer.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    if (m_pidfd < 0) throw std::runtime_error("pidfd_open failed");
    ::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess()
{
    // Once m_status is set the child has been reaped and its pid may belong to another process, so
    // it must not be signalled.
    if (!m_status) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    for (int fd : { m_in, m_out, m_pidfd })
        if (fd >= 0) ::close(fd);
}

void ChildProcess::write_line(const std::string& line)
{
    std::string bytes = line + "\n";
    std::string_view rest = bytes;
    // A pipe may take only part of a long line, so the rest is offered again.
    while (!rest.empty()) {
        ssize_t n = ::write(m_in, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        // SIGPIPE is ignored from the constructor on, so writing to a child that has closed its
        // input ends in this exception, not in the test program's death.
        if (n <= 0) throw std::runtime_error("cannot write to the child");
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ChildProcess::close_input()
{
    if (m_in >= 0) ::close(m_in);
    // Keeps the destructor from closing the same number again, which may name another file by
    // then.
    m_in = -1;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Buffered lines come before the deadline and the end of output. After a read of "a\nb\nc"
        // two calls return "a" and "b"; "c" waits for its line break and is not returned if the
        // output ends first.
        if (auto end = m_buffered.find('\n'); end != std::string::npos) {
            std::string line = m_buffered.substr(0, end);
            m_buffered.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_out < 0) return std::nullopt;
        pollfd fd { m_out, POLLIN, 0 };
        // A timeout or an interrupted poll goes back to the top, where the time left decides.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(m_out);
            m_out = -1;
            return std::nullopt;
        }
        m_buffered.append(buffer, static_cast<std::size_t>(n));
    }
}

void ChildProcess::send_signal(int signal_number)
{
    ::kill(m_pid, signal_number);
}

std::optional<int> ChildProcess::wait(std::chrono::seconds limit)
{
    // A child can be reaped only once, so later calls answer from the saved status.
    if (m_status) return m_status;
    pollfd fd { m_pidfd, POLLIN, 0 };
    int ready = ::poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
    if (ready <= 0) return std::nullopt;
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // An exit with 3 gives 3; an end by SIGTERM (15) gives 143.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_status;
}

} // namespace quarnel::testing
