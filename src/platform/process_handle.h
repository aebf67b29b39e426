// A process held by a process file descriptor (a pidfd): signals and waits
// reach the process the handle was opened for and never another one that got
// the same process id after it ended. Linux 5.4 or later.
#pragma once

#include "core/handles.h"
#include "core/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::platform {

// How a waited-for child ended.
struct ExitStatus {
    int exit_code = -1; // the exit code when the child exited by itself, else -1
    int signal = 0; // the signal that ended it, or 0
    bool succeeded() const { return signal == 0 && exit_code == 0; }
};

class ProcessHandle {
public:
    // A handle on the running process `pid`. Errors: the OS error text (no
    // such process: "No such process (os error 3)").
    static Result<ProcessHandle> open(int pid);

    int pid() const { return m_pid; }
    // False once the process has ended, also while it waits to be reaped.
    bool is_running() const;
    // Sends `signal` to the process; false when it could not be delivered
    // (the process is gone or may not be signalled).
    bool send_signal(int signal) const;
    // Waits until the process ends, at most `timeout`; true when it ended.
    bool wait_for_exit(std::chrono::milliseconds timeout) const;
    // Waits for this process, a child of ours, to end and reaps it. Errors:
    // the OS error text (not our child, reaped already). Blocks.
    Result<ExitStatus> wait_child() const;

private:
    ProcessHandle(core::UniqueFd fd, int pid)
        : m_fd(std::move(fd))
        , m_pid(pid)
    {
    }
    core::UniqueFd m_fd;
    int m_pid = -1;
};

// The argument vector of a running process (argv[0] first), read from
// /proc; none when it cannot be read. Any thread.
std::optional<std::vector<std::string>> process_arguments(int pid);
// The working folder of a running process; none when it cannot be read.
std::optional<std::filesystem::path> process_working_dir(int pid);
// The user a running process runs as (the owner of its /proc folder); none
// when it cannot be read.
std::optional<unsigned> process_owner(int pid);
// The value of `name` in a running process's environment, read from /proc
// (only a process of the same user lets it be read); none when it cannot be
// read or the process has no such variable.
std::optional<std::string> process_environment_value(int pid, std::string_view name);

} // namespace quarnel::platform
