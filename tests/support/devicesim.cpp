/*
 * Runs the Python device simulator as a child process and talks to it over a Unix control socket.
 * start() prepares the folder, spawns the script and returns after READY appears on its standard
 * output. Each later request opens its own connection, sends one line of JSON and reads one line
 * back, and the named operations check that reply for success. The object owns the child, the pipe
 * and the files it named; moving hands them over, and destruction stops the child before deleting
 * the files.
 */
#include "devicesim.h"
#include "build_paths.h"
#include "core/handles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace quarnel::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Generous because a first start may have to compile Python modules and make keys; a ready
// simulator ends the wait early.
constexpr auto ready_deadline = std::chrono::seconds(60);
constexpr auto exit_deadline = std::chrono::seconds(10);
// Control replies are quick; wait_log adds its own timeout on top of this.
constexpr double control_deadline_seconds = 30;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("DeviceSim: " + what);
}

[[noreturn]] void fail_errno(const std::string& what)
{
    fail(what + ": " + std::system_category().message(errno));
}

int remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, since poll() takes a negative timeout as no limit. The cap of 1 << 30
    // milliseconds, about 12 days, keeps the value within an int.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

std::filesystem::path script_path()
{
    // A variable set to the empty string counts as unset.
    if (const char* set = std::getenv("QUARNEL_DEVICESIM_SCRIPT"); set && *set) return set;
    return source_dir() / "tests/fixtures/devicesim/devicesim.py";
}

std::string read_text(const std::filesystem::path& path)
{
    // A file that cannot be read yields an empty string, so an error message built from it can
    // still be thrown.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void check_socket_path(const std::filesystem::path& path)
{
    // Equal length is refused too, because the terminating NUL needs a byte: with the 108 bytes of
    // Linux the longest path is 107.
    if (path.native().size() >= sizeof(sockaddr_un {}.sun_path))
        fail("socket path too long for a Unix socket: " + path.native());
}

// Waits for the child to end, until the deadline; true when it was reaped.
bool reap(pid_t pid, Clock::time_point deadline)
{
    // A pidfd becomes readable when the process ends, so poll() can sleep until the exit or the
    // deadline. If the call fails the value is -1 and the loop checks every 10 ms instead.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which serves the caller as well as
        // reaping it here.
        if (got == pid || (got < 0 && errno == ECHILD)) {
            if (pidfd >= 0) ::close(pidfd);
            return true;
        }
        // Checked after waitpid, so a child that has already ended is reaped even when the
        // deadline has passed.
        int left = remaining_ms(deadline);
        if (left == 0) break;
        if (pidfd >= 0) {
            pollfd p { pidfd, POLLIN, 0 };
            ::poll(&p, 1, left);
        } else {
            // Kernels without pidfd: check again shortly.
            timespec pause { 0, 10'000'000 };
            ::nanosleep(&pause, nullptr);
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return false;
}

} // namespace

DeviceSim DeviceSim::start(const std::filesystem::path& dir, nlohmann::json config)
{
    // Filled in step by step, so that an exception at any point runs its destructor, which cleans
    // up what has been recorded so far.
    DeviceSim sim;
    std::filesystem::create_directories(dir);
    // An absolute path keeps the socket address valid if the working directory changes later.
    sim.m_dir = std::filesystem::absolute(dir);
    sim.m_socket_path = sim.m_dir / "usbmuxd.sock";
    sim.m_control_path = sim.m_dir / "devicesim-control.sock";
    sim.m_stderr_path = sim.m_dir / "devicesim.stderr";
    sim.m_state_dir = sim.m_dir / "devicesim-state";
    // Checked before anything is spawned, so an overlong temporary path is reported by name and
    // not as a missing READY.
    check_socket_path(sim.m_socket_path);
    check_socket_path(sim.m_control_path);

    // Null and {} both mean no configuration: no file is written, no --config is passed, and
    // m_config_path stays empty.
    bool has_config = !config.is_null() && !(config.is_object() && config.empty());
    if (has_config) {
        sim.m_config_path = sim.m_dir / "devicesim-config.json";
        std::ofstream out(sim.m_config_path, std::ios::binary | std::ios::trunc);
        out << config.dump();
        if (!out) fail("cannot write " + sim.m_config_path.native());
    }

    auto script = script_path();
    if (!std::filesystem::exists(script))
        fail("simulator script not found at " + script.native() + " (set QUARNEL_DEVICESIM_SCRIPT)");

    int pipe_fds[2];
    // Both ends close on exec; the child gets the write end solely as the copy made on its
    // standard output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail_errno("pipe2");
    core::UniqueFd read_end(pipe_fds[0]);
    core::UniqueFd write_end(pipe_fds[1]);

    // The byte code of a build's simulator runs is kept in its folder, so
    // that a start does not compile the simulator again.
    std::vector<std::string> args
        = { "/usr/bin/python3", "-X", "pycache_prefix=" + python_cache_dir().native(), script.native(),
              "--socket", sim.m_socket_path.native(), "--control", sim.m_control_path.native(), "--state-dir",
              sim.m_state_dir.native() };
    if (has_config) {
        args.push_back("--config");
        args.push_back(sim.m_config_path.native());
    }
    // The pointers lead into args, which must not grow or change from here until the spawn.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Simulators of one build share their RSA keys (see sim/pki.py). A
    // PYTHONDONTWRITEBYTECODE of the caller would keep the byte code cache
    // empty, and every start would compile the standard library's modules.
    std::vector<std::string> env_strings;
    bool has_key_cache = false;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("PYTHONDONTWRITEBYTECODE=")) continue;
        env_strings.emplace_back(entry);
        // A key cache chosen by the caller is passed on; the default folder is added when the
        // environment names none.
        has_key_cache = has_key_cache || entry.starts_with("DEVICESIM_KEY_CACHE=");
    }
    if (!has_key_cache)
        env_strings.push_back("DEVICESIM_KEY_CACHE=" + (test_bin_dir() / "devicesim-keys").string());
    std::vector<char*> envp;
    for (auto& entry : env_strings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(
        &actions, STDERR_FILENO, sim.m_stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn does not search PATH, which is why the interpreter is given by its full path.
    int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // posix_spawn returns its error instead of setting errno, which is where fail_errno looks.
        errno = spawned;
        fail_errno("cannot start /usr/bin/python3");
    }
    // Recorded at once so that the destructor can stop the child. Closing the parent's write end
    // next matters as well: while it is open, a child that dies early would not show as the end of
    // the output, and the loop would wait out the full minute.
    sim.m_pid = pid;
    ::close(write_end.release());

    // From here on a failure throws and the destructor of `sim` stops the child.
    std::string out;
    auto deadline = Clock::now() + ready_deadline;
    for (;;) {
        // Searches all the text so far, since the word can arrive split over two reads, as "REA"
        // and then "DY\n".
        if (out.find("READY\n") != std::string::npos) break;
        pollfd p { read_end.get(), POLLIN, 0 };
        int left = remaining_ms(deadline);
        int ready = left == 0 ? 0 : ::poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        // The stderr text is read while the message is being built, before unwinding destroys sim
        // and deletes that file.
        if (ready <= 0) fail("no READY within the deadline; stderr: " + read_text(sim.m_stderr_path));
        char buffer[256];
        ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Reaped here so that the child leaves no zombie; clearing m_pid then keeps stop()
            // from signalling a number that may have been given to another process.
            reap(sim.m_pid, Clock::now() + exit_deadline);
            sim.m_pid = -1;
            fail("the simulator exited before READY; stderr: " + read_text(sim.m_stderr_path));
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    // Kept open so that the simulator never writes into a closed pipe.
    sim.m_stdout_fd = read_end.release();
    return sim;
}

DeviceSim::DeviceSim(DeviceSim&& other) noexcept
    : m_dir(std::move(other.m_dir))
    , m_socket_path(std::move(other.m_socket_path))
    , m_control_path(std::move(other.m_control_path))
    , m_config_path(std::move(other.m_config_path))
    , m_stderr_path(std::move(other.m_stderr_path))
    , m_state_dir(std::move(other.m_state_dir))
    , m_pid(std::exchange(other.m_pid, -1))
    , m_stdout_fd(std::exchange(other.m_stdout_fd, -1))
{
    // An empty m_dir is the sign that there are no files to delete. A moved-from path has no
    // guaranteed value, so it is cleared explicitly; otherwise the old object could delete the
    // files of the new one.
    other.m_dir.clear();
}

DeviceSim& DeviceSim::operator=(DeviceSim&& other) noexcept
{
    if (this != &other) {
        // The present simulator is ended and its files removed first, because the assignments
        // below overwrite the only record of them. The self-assignment check keeps this from
        // destroying the very state to be kept.
        stop();
        release_files();
        m_dir = std::move(other.m_dir);
        m_socket_path = std::move(other.m_socket_path);
        m_control_path = std::move(other.m_control_path);
        m_config_path = std::move(other.m_config_path);
        m_stderr_path = std::move(other.m_stderr_path);
        m_state_dir = std::move(other.m_state_dir);
        m_pid = std::exchange(other.m_pid, -1);
        m_stdout_fd = std::exchange(other.m_stdout_fd, -1);
        other.m_dir.clear();
    }
    return *this;
}

DeviceSim::~DeviceSim()
{
    // The child must be gone before its files are, or it could still be writing into the state
    // folder while that is removed.
    stop();
    release_files();
}

void DeviceSim::stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        // SIGTERM gives the simulator 10 seconds to finish in its own way. If that is not enough,
        // SIGKILL follows with a wait of the same length, so a stop can take about 20 seconds at
        // worst.
        if (!reap(m_pid, Clock::now() + exit_deadline)) {
            ::kill(m_pid, SIGKILL);
            reap(m_pid, Clock::now() + exit_deadline);
        }
        // Together with the -1 for the pipe below, this makes a repeated stop() do nothing.
        m_pid = -1;
    }
    if (m_stdout_fd >= 0) {
        ::close(m_stdout_fd);
        m_stdout_fd = -1;
    }
}

void DeviceSim::release_files()
{
    if (m_dir.empty()) return;
    // Errors are dropped because this runs in the destructor and in the noexcept move assignment,
    // where an exception would end the program. A file that is already gone is no error either.
    std::error_code ignored;
    // Removes named files and not the folder itself, which the caller chose and may use for other
    // things.
    for (const auto* path : { &m_socket_path, &m_control_path, &m_config_path, &m_stderr_path })
        if (!path->empty()) std::filesystem::remove(*path, ignored);
    if (!m_state_dir.empty()) std::filesystem::remove_all(m_state_dir, ignored);
    m_dir.clear();
}

std::string DeviceSim::usbmuxd_address() const
{
    return "UNIX:" + m_socket_path.native();
}

nlohmann::json DeviceSim::control(nlohmann::json request) const
{
    double wait = control_deadline_seconds;
    // A request with its own timeout gets that time on top of the 30 seconds: with 5 the wait is
    // 35, so the simulator's answer about its timeout can arrive before this side gives up.
    if (auto it = request.find("timeout"); it != request.end() && it->is_number()) wait += it->get<double>();
    auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(wait * 1000));

    core::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) fail_errno("socket");
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Copies the path without its NUL; the zeroed structure supplies it, and start() has checked
    // that the path leaves room.
    std::memcpy(address.sun_path, m_control_path.c_str(), m_control_path.native().size());
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail_errno("cannot connect to the control socket " + m_control_path.native());

    std::string line = request.dump() + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
        // MSG_NOSIGNAL turns a connection closed by the simulator into an error return; without it
        // SIGPIPE would by default end the test program. The loop continues after a partial send.
        ssize_t n = ::send(sock.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail_errno("control write");
        sent += static_cast<std::size_t>(n);
    }

    std::string reply;
    for (;;) {
        // The newline ends the reply, however many chunks it came in; anything after it is
        // dropped.
        if (auto end = reply.find('\n'); end != std::string::npos) {
            reply.resize(end);
            break;
        }
        pollfd p { sock.get(), POLLIN, 0 };
        int left = remaining_ms(deadline);
        int ready = left == 0 ? 0 : ::poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        // Reached on a timeout or a poll error; an interrupted poll has already gone round again
        // with the time that is left.
        if (ready <= 0) fail("no control reply within the deadline to " + request.dump());
        char buffer[65536];
        ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("control connection closed before the reply to " + request.dump());
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    // Parsing without exceptions lets the error carry the reply's text.
    auto parsed = nlohmann::json::parse(reply, nullptr, false);
    if (parsed.is_discarded()) fail("control reply is not JSON: " + reply);
    return parsed;
}

namespace {

nlohmann::json expect_ok(nlohmann::json reply, const nlohmann::json& request)
{
    // The object check comes first because value() throws a JSON type error on anything else. A
    // reply without "ok" counts as failed.
    if (!reply.is_object() || reply.value("ok", false) != true)
        fail("control request " + request.dump() + " failed: " + reply.dump());
    return reply;
}

} // namespace

nlohmann::json DeviceSim::attach(nlohmann::json device) const
{
    nlohmann::json request = { { "op", "attach" }, { "device", std::move(device) } };
    // control() receives a copy, so the request is still there to be quoted if the reply reports a
    // failure.
    return expect_ok(control(request), request);
}

void DeviceSim::detach(const std::string& udid) const
{
    nlohmann::json request = { { "op", "detach" }, { "udid", udid } };
    expect_ok(control(request), request);
}

nlohmann::json DeviceSim::log() const
{
    nlohmann::json request = { { "op", "log" } };
    // at() throws if a successful reply lacks the key, so a test does not go on with a null log.
    return expect_ok(control(request), request).at("log");
}

void DeviceSim::clear_log() const
{
    nlohmann::json request = { { "op", "clear_log" } };
    expect_ok(control(request), request);
}

nlohmann::json DeviceSim::wait_log(nlohmann::json pattern, int count, double timeout_seconds) const
{
    // The timeout in this request is read twice: by the simulator, and by control(), which
    // lengthens its own deadline by it.
    nlohmann::json request = { { "op", "wait_log" }, { "match", std::move(pattern) }, { "count", count },
        { "timeout", timeout_seconds } };
    return expect_ok(control(request), request).at("log");
}

nlohmann::json DeviceSim::pair_record(const std::string& udid) const
{
    nlohmann::json request = { { "op", "pair_record" }, { "udid", udid } };
    return expect_ok(control(request), request).at("pair_record");
}

} // namespace quarnel::testing
