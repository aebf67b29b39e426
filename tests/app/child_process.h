// A program of the build run as a child that a test talks to while it runs:
// lines to its standard input, lines from its standard output, signals, and
// its end awaited with a deadline. Standard error goes to a file.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quarnel::testing {

class ChildProcess {
public:
    // Starts `program` with `args` in the current environment; its standard
    // error is written to `stderr_file`.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::filesystem::path& stderr_file);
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
