/*
 * Isolates a test in its own directory tree and runs child programs inside that environment.
 * TempHome changes the variables of the whole process, and run_program hands the same environment
 * to the child, so a fixture has to be alive before the program starts. Values from before the
 * first change are kept in a map and put back by the destructor, which then removes the tree.
 * Small file helpers read and write whole files.
 */
#include "temp_home.h"
#include "build_paths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quarnel::testing {

namespace fs = std::filesystem;

static std::optional<std::string> get_env(const std::string& name)
{
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

// mkdtemp fills in the X's in place. The base folder follows TMPDIR, so a second TempHome made
// while one is alive lies inside the first one's tmp and has to go before it. Only home, tmp and
// run are created; the XDG data, cache, state and config folders are just named.
TempHome::TempHome()
{
    std::string base = (fs::temp_directory_path() / "quarnel-test-XXXXXX").string();
    if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
    m_root = base;
    fs::create_directories(home());
    fs::create_directories(tmp());
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
    set_env("HOME", home().string());
    set_env("XDG_DATA_HOME", data_home().string());
    set_env("XDG_CACHE_HOME", cache_home().string());
    set_env("XDG_STATE_HOME", state_home().string());
    set_env("XDG_CONFIG_HOME", (home() / ".config").string());
    set_env("XDG_RUNTIME_DIR", runtime().string());
    set_env("XDG_DOWNLOAD_DIR", std::nullopt);
    set_env("TMPDIR", tmp().string());
}

TempHome::~TempHome()
{
    for (auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::error_code error;
    // Tests may leave folders without write permission behind.
    for (auto it
         = fs::recursive_directory_iterator(m_root, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Permissions are added before the iterator steps into the folder, so a locked one can
        // still be entered and emptied. is_directory follows links; without the second test a link
        // would change the mode of a folder outside the tree.
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(m_root, error);
}

void TempHome::set_env(const std::string& name, std::optional<std::string> value)
{
    // Only the first change of a name saves its value: after setting it to "a" and then "b", the
    // destructor still restores what was there before "a". An empty optional records that the
    // variable was unset, which differs from an empty value.
    if (!m_saved.contains(name)) m_saved[name] = get_env(name);
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

fs::path built_program(const std::string& name)
{
    return quarnel::testing::test_bin_dir() / "bin" / name;
}

RunResult run_program(const fs::path& program, const std::vector<std::string>& args, const std::string& input,
    int limit_seconds)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child, and the copies made by dup2
    // stay open. Otherwise the child would hold the write end of its own input and never see it
    // end.
    if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<std::string> argv_strings { program.string() };
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent closes its copies of the child's ends as well; while it held the write ends, the
    // reads below would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // With no input the child gets end of file at once; poll skips an entry whose descriptor is
    // -1.
    if (input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    pollfd fds[3] = { { out_pipe[0], POLLIN, 0 }, { err_pipe[0], POLLIN, 0 }, { in_fd, POLLOUT, 0 } };
    // Counts the two output streams still open. Input is not counted, so a child that leaves its
    // input unread does not hold up the loop.
    int open_reads = 2;
    bool killed = false;
    while (open_reads > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 500)));
        for (int i = 0; i < 2; ++i) {
            // A stream that ends without data may report only POLLHUP, and the read that returns 0
            // is what closes it and ends the loop.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_reads;
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A failed write means the child no longer reads, which shows as an error because
            // SIGPIPE is ignored. Closing after the last byte is what tells the child its input is
            // complete.
            if (n < 0 || written == input.size()) {
                ::close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit with 3 gives 3, a death by signal 11 gives 139, and a run stopped at the time limit
    // gives -9.
    result.exit_status = killed ? -9 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& content)
{
    // A bare file name has no parent, and there is then nothing to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace quarnel::testing
