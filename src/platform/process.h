// Child processes: argument vectors only, never a shell; every run that waits
// has a time limit, after which the child's process group is killed.
#pragma once

#include "core/result.h"
#include "platform/process_handle.h"
#include "platform/sys_error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::platform {

// A program and its arguments, as `require_helper_tool` hands it out.
struct ChildCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    // Added to (or replacing in) the inherited environment.
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::filesystem::path> working_dir;
};

struct ProcessOutput {
    int exit_status = -1; // the exit code when the child exited normally
    int signal = 0; // the signal that ended it, or 0
    bool timed_out = false; // the time limit passed and the child was killed
    std::string stdout_text;
    std::string stderr_text;
};

// Runs the command to its end or to `limit`, collecting both outputs (each at
// most `max_output_bytes`; the rest is read and dropped). Standard input is
// /dev/null. Fails only when the program cannot be started. Blocks; never on
// the main thread.
Result<ProcessOutput> run_process(
    const ChildCommand& command, std::chrono::milliseconds limit, std::size_t max_output_bytes = 4 << 20);

// Starts the command without waiting for it; a reaper thread collects its exit
// status so that no zombie is left. Standard streams go to /dev/null.
Result<void> spawn_detached(const ChildCommand& command);

// A child started with its standard output and standard error as pipes.
struct RunningChild {
    std::shared_ptr<const ProcessHandle> process;
    core::UniqueFd stdout_pipe; // the read ends
    core::UniqueFd stderr_pipe;
};

// Starts the command without waiting for it, held by a process descriptor
// from the start, standard input on /dev/null, in a process group of its own.
// The caller reaps it with `ProcessHandle::wait_child`. Errors: the OS error
// text. Any thread.
Result<RunningChild> start_child(const ChildCommand& command);

// Runs `program` in place of this process, with `arguments` as its argument
// vector (the first is the name it runs under). Every descriptor from 3 up is
// marked close-on-exec first, so that none a library opened without the flag
// leaks into the new program. Returns only when the exec failed: its error
// ("execv", the program's path). Blocks nothing; the calling thread's process
// is replaced.
SysError replace_process(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Whether a process of this ID exists: one that a signal could reach, or one
// of another user (EPERM). 0, and IDs past the largest pid_t (which kill
// would take as a process group, or as every process), are none.
bool process_is_alive(std::uint32_t pid);

} // namespace quarnel::platform
