// The built application itself, seen from the X server: one window titled
// "Quarnel" with an inner size of 1240 × 820, started and ended by the same
// start-up and clean-up as every run.
#include "runtime/scratch_area.h"
#include "temp_home.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// The application running in the background, its output going to files.
class RunningProgram {
public:
    RunningProgram(const std::string& path, const fs::path& out, const fs::path& err)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char* argv[] = { const_cast<char*>(path.c_str()), nullptr };
        if (::posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningProgram()
    {
        if (m_pid <= 0 || m_status) return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // True while the program has not ended.
    bool running()
    {
        int status = 0;
        if (m_status || m_pid <= 0) return false;
        if (::waitpid(m_pid, &status, WNOHANG) == 0) return true;
        m_status = status;
        return false;
    }
    // Sends SIGTERM and waits for the end; the exit status, or 128 + the signal.
    int terminate()
    {
        if (!m_status) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_status = status;
        }
        return WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : 128 + WTERMSIG(*m_status);
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

struct TopWindow {
    std::string id;
    std::string title;
    int width = 0;
    int height = 0;
};

// The named top-level windows, from xwininfo's tree of the root window.
std::vector<TopWindow> named_windows()
{
    auto listing = qt::run_program("/usr/bin/xwininfo", { "-root", "-tree" }, {}, 10);
    std::vector<TopWindow> windows;
    static const std::regex line(R"re((0x[0-9a-f]+) "([^"]*)": \([^)]*\)\s+(\d+)x(\d+)\+)re");
    for (auto it = std::sregex_iterator(listing.out.begin(), listing.out.end(), line);
         it != std::sregex_iterator(); ++it)
        windows.push_back(
            { (*it)[1].str(), (*it)[2].str(), std::stoi((*it)[3].str()), std::stoi((*it)[4].str()) });
    return windows;
}

// The process that owns a window, as the toolkit records it; other tests of
// this binary have windows of the same name on the same display.
std::optional<pid_t> window_pid(const std::string& id)
{
    auto property = qt::run_program("/usr/bin/xprop", { "-id", id, "_NET_WM_PID" }, {}, 10);
    static const std::regex value(R"(= (\d+))");
    std::smatch match;
    if (!std::regex_search(property.out, match, value)) return std::nullopt;
    return static_cast<pid_t>(std::stol(match[1].str()));
}

} // namespace

TEST(ApplicationWindow, TheBuiltProgramOpensOneWindowAtItsSize)
{
    qt::TempHome home;
    auto root = quarnel::runtime::scratch_root();
    ASSERT_TRUE(root) << root.error().text();
    fs::create_directories(*root / "kqz_decrypted_pid_0_x");

    RunningProgram program(
        qt::built_program("quarnel").string(), home.root() / "out.txt", home.root() / "err.txt");
    ASSERT_TRUE(program.started());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<TopWindow> main_windows;
    // Each look asks the X server afresh; there is no event to wait on from here.
    // The window may be mapped at the toolkit's first size and get its own a
    // moment later, so the looks go on until it has the configured one. A look
    // runs two or three programs: looks back to back would take much of the
    // CPU that the starting program needs, so a short pause parts them.
    auto settled = [&] {
        return main_windows.size() == 1 && main_windows[0].width == 1240 && main_windows[0].height == 820;
    };
    while (std::chrono::steady_clock::now() < deadline && program.running()) {
        main_windows.clear();
        // GTK also makes a 10 × 10 leader window that carries the same name.
        for (const auto& window : named_windows())
            if (window.title == "Quarnel" && window.width > 10 && window_pid(window.id) == program.pid())
                main_windows.push_back(window);
        if (settled()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    if (!program.running()) {
        // Whether the display itself still answers tells the program's fault from the session's.
        auto display = qt::run_program("/usr/bin/xdpyinfo", {}, {}, 10);
        FAIL() << "the program ended early: " << qt::read_file(home.root() / "err.txt")
               << qt::read_file(home.root() / "out.txt") << "\nxdpyinfo then ended with "
               << display.exit_status << ": " << display.err.substr(0, 500);
    }
    ASSERT_EQ(main_windows.size(), 1u);
    EXPECT_EQ(main_windows[0].width, 1240);
    EXPECT_EQ(main_windows[0].height, 820);

    // A quit signal ends the event loop in order, through the exit clean-up.
    EXPECT_EQ(program.terminate(), 128 + SIGTERM);
    EXPECT_NE(qt::read_file(home.root() / "out.txt").find("[quarnel_lib][INFO] Quarnel 0.1.2 starting"),
        std::string::npos);
    EXPECT_FALSE(fs::exists(*root / "kqz_decrypted_pid_0_x"));
    EXPECT_TRUE(fs::exists(home.state_home() / "com.quarnel.app/Quarnel.log"));
    // The toolkit was initialised once: GLib warns when it is named twice.
    auto errors = qt::read_file(home.root() / "err.txt");
    EXPECT_EQ(errors.find("called multiple times"), std::string::npos) << errors;
}
