// Finding a backup engine that an earlier run of the application left running
// for a device, so that a new start watches it instead of starting a second
// engine for the same device.
#pragma once

#include "core/result.h"

#include <chrono>
#include <filesystem>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::backup::direct {

// The time "/bin/ps" may take before it is killed.
inline constexpr std::chrono::seconds process_list_time_limit { 10 };

// Runs "/bin/ps -axo pid=,command=" and returns its standard output (lossy
// UTF-8). Errors: ps cannot be started, or was killed at its time limit.
// Blocks; never the main thread.
Result<std::string> list_processes_with_ps();

// The same lines as `list_processes_with_ps` ("PID ARGUMENTS", the arguments
// joined by spaces, control characters shown as "?"), read from /proc
// without starting a process; processes without arguments (kernel threads)
// are left out. Fails when /proc cannot be listed. Blocks on /proc; never the
// main thread.
Result<std::string> list_processes_from_proc();

// The pid of the first line of `ps_output` (trimmed, a trailing carriage
// return dropped) that holds "idevicebackup2", " backup " and the UDID as a
// word of its own, and whose first word is a decimal 32-bit pid (a leading
// "+" allowed) other than `own_pid`. None when no line qualifies.
std::optional<int> find_orphan_engine_pid(std::string_view ps_output, std::string_view udid, int own_pid);
// Every such pid, in the order of the lines: the first engine of the device
// may be another user's or another home's, and this user's own stands below.
std::vector<int> find_orphan_engine_pids(std::string_view ps_output, std::string_view udid, int own_pid);

// The folder an engine's exact argument vector backs up into: the last
// argument after "backup" (the options "--full" and the like are skipped),
// when the vector holds "backup" and `udid` as arguments of their own.
// A relative folder is taken relative to `working_dir`. None otherwise.
std::optional<std::string> engine_target_dir(const std::vector<std::string>& arguments, std::string_view udid,
    const std::optional<std::filesystem::path>& working_dir);

// What is known of an engine found running, read from /proc.
struct FoundEngine {
    std::optional<unsigned> owner; // the user it runs as
    std::optional<std::string> home; // HOME in its environment
    std::optional<std::string> target_dir; // as `engine_target_dir` reads it
};

// Whether a new start may watch `engine` instead of starting its own: only an
// engine of this user, under the same home folder, backing up into the same
// folder `own_target_dir` names. Another user's, another home's (another
// session or program of the same device) or another folder's is not this
// backup: its outcome is not ours to report. Anything unknown refuses.
bool may_adopt_engine(const FoundEngine& engine, unsigned own_uid, const std::string& own_home,
    const std::string& own_target_dir);

} // namespace quarnel::backup::direct
