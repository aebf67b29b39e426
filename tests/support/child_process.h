// A program of the build run as a child that a test talks to while it runs:
// lines to its standard input, lines from its standard output, signals, and
// its end awaited with a deadline. Standard error goes to a file.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quarnel::testing {

class ChildProcess {
public:
    // Variables the child gets in place of the current environment's.
    using Environment = std::map<std::string, std::string>;

    // How the child starts: with the system's default action for every
    // signal and no signal blocked, or with the quit signals (SIGTERM, SIGINT,
    // SIGHUP) blocked, as a parent that blocks them in the spawning thread
    // hands them on.
    enum class QuitSignals : bool { Open, Blocked };

    // Starts `program` with `args` in the current environment, with
    // `overrides` set; its standard error is written to `stderr_file`.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::filesystem::path& stderr_file, const Environment& overrides = {},
        QuitSignals quit_signals = QuitSignals::Open);
    ~ChildProcess(); // kills a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    void write_line(const std::string& line);
    void close_input();
    // The next line of standard output (without its line break), or none at
    // the end of the output or when the deadline passes.
    std::optional<std::string> read_line(std::chrono::seconds limit = std::chrono::seconds(30));
    void send_signal(int signal_number);
    // The exit status (128 + the signal for a child ended by one), or none
    // when it still runs after `limit`.
    std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(30));

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffered;
    std::optional<int> m_status;
};

} // namespace quarnel::testing
