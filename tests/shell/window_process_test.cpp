// The built application itself, seen from the X server: one window titled
// "Quarnel" with an inner size of 1240 × 820.
#include "temp_home.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qt = quarnel::testing;

namespace {

// The application running in the background for the test's duration.
class RunningProgram {
public:
    explicit RunningProgram(const std::string& path) {
        char* argv[] = { const_cast<char*>(path.c_str()), nullptr };
        if (::posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) m_pid = -1;
    }
    ~RunningProgram() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    bool started() const { return m_pid > 0; }
    // True while the program has not ended.
    bool running() {
        int status = 0;
        return m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == 0;
    }

private:
    pid_t m_pid = -1;
};

struct TopWindow {
    std::string title;
    int width = 0;
    int height = 0;
};

// The named top-level windows, from xwininfo's tree of the root window.
std::vector<TopWindow> named_windows() {
    auto listing = qt::run_program("/usr/bin/xwininfo", { "-root", "-tree" }, {}, 10);
    std::vector<TopWindow> windows;
    static const std::regex line(R"re(0x[0-9a-f]+ "([^"]*)": \([^)]*\)\s+(\d+)x(\d+)\+)re");
    for (auto it = std::sregex_iterator(listing.out.begin(), listing.out.end(), line); it != std::sregex_iterator(); ++it)
        windows.push_back({ (*it)[1].str(), std::stoi((*it)[2].str()), std::stoi((*it)[3].str()) });
    return windows;
}

} // namespace

TEST(ApplicationWindow, TheBuiltProgramOpensOneWindowAtItsSize) {
    qt::TempHome home;
    RunningProgram program(qt::built_program("quarnel").string());
    ASSERT_TRUE(program.started());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<TopWindow> main_windows;
    while (std::chrono::steady_clock::now() < deadline && program.running()) {
        main_windows.clear();
        // GTK also makes a 10 × 10 leader window that carries the same name.
        for (const auto& window : named_windows())
            if (window.title == "Quarnel" && window.width > 10) main_windows.push_back(window);
        if (!main_windows.empty()) break;
        // xwininfo takes a moment itself; nothing else to wait on here.
    }
    ASSERT_TRUE(program.running()) << "the program ended early";
    ASSERT_EQ(main_windows.size(), 1u);
    EXPECT_EQ(main_windows[0].width, 1240);
    EXPECT_EQ(main_windows[0].height, 820);
}
