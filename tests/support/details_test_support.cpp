/*
 * Supplies the device tests with a simulated device, an application whose events are recorded, and
 * a child process driven through pipes. Events arrive through a callback into a mutex-guarded
 * state that the waiting calls read. InteractiveProgram keeps output read beyond the current line
 * in a buffer, which read_line serves first and wait_exit drains before it collects the exit
 * status.
 */
#include "details_test_support.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quarnel::shell::headless;

extern char** environ;

namespace quarnel::testing {

// m_home is declared before m_sim and so is built first, giving the simulator its folder, and
// destroyed last, after the simulator has stopped.
SimHome::SimHome(nlohmann::json config)
    : m_sim(DeviceSim::start(m_home.root() / "sim", std::move(config)))
{
    m_home.set_env("USBMUXD_SOCKET_ADDRESS", m_sim.usbmuxd_address());
}

nlohmann::json sim_devices(std::vector<nlohmann::json> devices)
{
    return nlohmann::json { { "devices", std::move(devices) } };
}

nlohmann::json device_spec(const std::string& udid, nlohmann::json extra)
{
    nlohmann::json desc = { { "udid", udid }, { "client_certificate", "host_or_root" } };
    // Entries of extra are written after the defaults, so a test can replace the certificate
    // policy or even the udid by naming that key.
    for (auto& [key, value] : extra.items())
        desc[key] = value;
    return desc;
}

EventRecorder::EventRecorder()
    : m_state(std::make_shared<State>())
{
    // The callback captures the shared state and not the recorder, so an event emitted while the
    // recorder is being destroyed still finds a live mutex and list.
    m_app = std::make_shared<HeadlessApplication>(
        std::vector<std::string> {}, [state = m_state](std::string_view event, const Json& payload) {
            std::lock_guard lock(state->mutex);
            state->events.push_back({ std::string(event), payload });
            state->changed.notify_all();
        });
}

std::vector<EmittedEvent> EventRecorder::wait_for(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->mutex);
    // The condition counts all events since construction, so ones that came before the call
    // satisfy it at once. After a timeout the list returned is simply shorter than count; it can
    // also be longer.
    m_state->changed.wait_for(lock, timeout, [&] { return m_state->events.size() >= count; });
    return m_state->events;
}

std::vector<EmittedEvent> EventRecorder::events()
{
    std::lock_guard lock(m_state->mutex);
    return m_state->events;
}

InteractiveProgram::InteractiveProgram(const std::filesystem::path& program,
    const std::vector<std::string>& args, const std::filesystem::path& stderr_file)
{
    int in_pipe[2], out_pipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, while the dup2 copies on 0 and
    // 1 stay open there. Were the child to inherit the write end of its own input, it would not
    // see the end of input after close_input().
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> storage { program.string() };
    storage.insert(storage.end(), args.begin(), args.end());
    // The pointers lead into storage, so they are taken once it is complete; a later insertion
    // could move the strings and leave them dangling.
    std::vector<char*> argv;
    for (auto& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    m_stdin = in_pipe[1];
    m_stdout = out_pipe[0];
    if (rc != 0) throw std::runtime_error("cannot start " + program.string());
}

InteractiveProgram::~InteractiveProgram()
{
    // A child not yet waited for is killed at once, without time to react to the closed input, and
    // then reaped so that no zombie remains.
    close_input();
    if (!m_reaped && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_stdout >= 0) ::close(m_stdout);
}

void InteractiveProgram::write_line(const std::string& line)
{
    std::string data = line + "\n";
    // The line must go out in one write; a short count is treated as a failure and not continued.
    if (::write(m_stdin, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        throw std::runtime_error("cannot write to the child");
}

void InteractiveProgram::close_input()
{
    if (m_stdin >= 0) ::close(m_stdin);
    // The -1 makes a second call do nothing, which the destructor relies on after a test has
    // closed the input itself.
    m_stdin = -1;
}

std::optional<std::string> InteractiveProgram::read_line(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked at before polling, because one read can bring several lines: after "a\nb\n" the
        // second call returns "b" without touching the pipe, even with a timeout of 0.
        if (auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entry { m_stdout, POLLIN, 0 };
        // A timeout or an interrupted poll goes round again, and the deadline check above decides
        // whether to give up.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::read(m_stdout, chunk, sizeof chunk);
        // Text after the last newline stays in the buffer and is not returned when the output
        // ends.
        if (n <= 0) return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<int> InteractiveProgram::wait_exit(std::chrono::milliseconds timeout)
{
    // One deadline covers both phases. Reading on to the end discards the remaining output and
    // keeps the child from blocking on a full pipe, in which case it would not exit.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The child's end shows as the end of its output first.
    while (read_line(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
        ;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // Tells the destructor not to signal this process id, which the system may give to
            // another process once it is reaped.
            m_reaped = true;
            // Death by a signal is reported as shells do: SIGKILL, number 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // The output has ended, so the exit is a matter of moments.
        pollfd none { -1, 0, 0 };
        ::poll(&none, 0, 10);
    }
    return std::nullopt;
}

// Takes an ordered object because a plain nlohmann::json sorts its keys, which would hide the
// order under test.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

const std::vector<std::string>& device_record_keys()
{
    static const std::vector<std::string> keys = { "deviceId", "serialNumber", "connectionType", "isPaired",
        "name", "productType", "productVersion", "buildVersion", "modelNumber", "regionInfo", "hardwareModel",
        "cpuArchitecture", "wifiAddress", "bluetoothAddress", "phoneNumber", "enclosureColor", "colorId",
        "batteryLevel", "isCharging", "isFullyCharged", "externalConnected", "totalDiskBytes",
        "freeDiskBytes", "usedDiskBytes", "timeZone", "isPasswordProtected", "imei", "imei2", "carrierName",
        "carrierName2", "chipId", "batteryHealthPercentage", "batteryCycleCount" };
    return keys;
}

} // namespace quarnel::testing
