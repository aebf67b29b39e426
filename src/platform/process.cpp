/*
 * Starts child processes with posix_spawn and, depending on the caller, collects their output,
 * hands them over running or lets them go; it can also replace this process or probe a pid. The
 * three starting functions share one spawn step, which sets up streams, process group, signals,
 * arguments and environment and returns the pid with the read ends of the pipes. They differ in
 * who reaps the child: run_process does so itself, start_child leaves it to the caller through a
 * ProcessHandle, and spawn_detached gives it to a background thread.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <linux/close_range.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/handles.h"
#include "core/thread_group.h"

extern char** environ;

namespace quarnel::platform {

namespace {

// The descriptors own the pipes' read ends; both hold -1 when nothing was captured.
struct Spawned {
    pid_t pid;
    core::UniqueFd out;
    core::UniqueFd err;
};

// The command's values win over inherited ones: with PATH=/a inherited and PATH set to /b in the
// command, the inherited entry is skipped and PATH=/b is appended.
std::vector<std::string> build_environment(const ChildCommand& command)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        // For an entry without "=", eq is npos and the whole entry serves as the key.
        std::string_view key = entry.substr(0, eq);
        bool replaced = false;
        for (const auto& [k, v] : command.env)
            if (k == key) replaced = true;
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [k, v] : command.env)
        env.push_back(k + "=" + v);
    return env;
}

// posix_spawn with the child in a process group of its own, so that a time
// limit can end the whole tree the tool may have started.
Result<Spawned> spawn(const ChildCommand& command, bool capture)
{
    int out_pipe[2] = { -1, -1 }, err_pipe[2] = { -1, -1 };
    if (capture) {
        // O_CLOEXEC keeps the pipe ends out of programs that other threads start meanwhile; the
        // copies that dup2 makes in the child lack the flag and survive the exec.
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(os_error_text(errno));
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            int e = errno;
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
            return fail(os_error_text(e));
        }
    }
    // The write ends close when this function returns. A reader sees end of file only after the
    // last write end is closed, so a copy kept here would make run_process wait until its limit.
    core::UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]), err_read(err_pipe[0]),
        err_write(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
        posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (command.working_dir) posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group whose id is the child's own pid, which is why run_process can kill
    // -pid to reach the group.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Ignored signals and the signal mask both survive an exec. Resetting them lets the child
    // react to these four signals normally, whatever this process or the calling thread has set.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> args;
    args.push_back(command.program.string());
    args.insert(args.end(), command.args.begin(), command.args.end());
    // The pointers refer into args, so args must be complete before this loop and stay alive until
    // the spawn; the environment below follows the same rule.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_strings = build_environment(command);
    std::vector<char*> envp;
    for (auto& e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // The program is taken as a path, with no search through PATH. The error comes back as the
    // return value, not in errno.
    int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return fail(os_error_text(rc));
    return Spawned { pid, std::move(out_read), std::move(err_read) };
}

// One of the two fields is set and the other keeps its default: a child killed at the limit gives
// signal 9 and exit_status -1.
void fill_status(ProcessOutput& output, int status)
{
    if (WIFEXITED(status)) output.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) output.signal = WTERMSIG(status);
}

} // namespace

Result<ProcessOutput> run_process(
    const ChildCommand& command, std::chrono::milliseconds limit, std::size_t max_output_bytes)
{
    auto spawned = QZ_TRY(spawn(command, true));
    ProcessOutput output;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Both pipes are polled together: reading one to its end first could block a child that has
    // filled the other.
    pollfd fds[2] = { { spawned.out.get(), POLLIN, 0 }, { spawned.err.get(), POLLIN, 0 } };
    std::string* sinks[2] = { &output.stdout_text, &output.stderr_text };
    int open_count = 2;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            output.timed_out = true;
            break;
        }
        int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[8192];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                // With a limit of 10 bytes, 8 stored and 5 read, room is 2 and 3 bytes are
                // dropped. At the limit room is 0, yet reading goes on so that the child does not
                // stall on a full pipe.
                std::size_t room = max_output_bytes - std::min(max_output_bytes, sinks[i]->size());
                sinks[i]->append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors, so a finished stream stays in the array without
                // waking the loop.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    if (output.timed_out) {
        ::kill(-spawned.pid, SIGKILL);
        ::waitpid(spawned.pid, &status, 0);
    } else {
        // The outputs closed; the child may still linger a little before it exits.
        while (true) {
            // WNOHANG returns 0 while the child still runs, which leads to the deadline check and
            // a 2 ms pause. A child that closes its outputs early is thus still held to the same
            // limit.
            pid_t r = ::waitpid(spawned.pid, &status, WNOHANG);
            if (r == spawned.pid || (r < 0 && errno != EINTR)) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                output.timed_out = true;
                ::kill(-spawned.pid, SIGKILL);
                ::waitpid(spawned.pid, &status, 0);
                break;
            }
            ::usleep(2000);
        }
    }
    fill_status(output, status);
    return output;
}

Result<RunningChild> start_child(const ChildCommand& command)
{
    auto spawned = QZ_TRY(spawn(command, true));
    // The pid cannot have passed to another process yet, because an ended child keeps its pid
    // until it is reaped.
    auto handle = ProcessHandle::open(spawned.pid);
    if (!handle) {
        // A child that cannot be held safely is not left running.
        ::kill(spawned.pid, SIGKILL);
        int status = 0;
        while (::waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) { }
        return fail(handle.error());
    }
    return RunningChild { std::make_shared<const ProcessHandle>(std::move(*handle)), std::move(spawned.out),
        std::move(spawned.err) };
}

Result<void> spawn_detached(const ChildCommand& command)
{
    auto spawned = QZ_TRY(spawn(command, false));
    // The thread copies the pid alone, so it needs nothing from this call after it returns.
    pid_t pid = spawned.pid;
    // Its reaper is the process's: the child may outlive every command.
    core::process_threads().start([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    });
    return {};
}

SysError replace_process(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    // execv wants pointers to non-const characters, hence a copy of the arguments that lives until
    // the call.
    std::vector<std::string> owned = arguments;
    std::vector<char*> pointers;
    for (auto& argument : owned)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    // Without close_range (an old kernel), the descriptors simply stay as
    // they are: the exec itself still runs.
    (void)::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execv(program.c_str(), pointers.data());
    return SysError { "execv", program, errno };
}

bool process_is_alive(std::uint32_t pid)
{
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
    // Signal 0 delivers nothing and just checks the target. A process that has ended but is not
    // yet reaped still counts as existing.
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;
}

} // namespace quarnel::platform
