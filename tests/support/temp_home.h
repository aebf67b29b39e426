// Test fixtures shared by every suite: a private home tree, the paths of the
// built programs, and a way to run them.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::testing {

// Points HOME, the XDG folders, XDG_RUNTIME_DIR and TMPDIR at a fresh tree and
// restores the previous values (and removes the tree) when it goes.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path home() const { return m_root / "home"; }
    std::filesystem::path tmp() const { return m_root / "tmp"; }
    std::filesystem::path runtime() const { return m_root / "run"; }
    std::filesystem::path data_home() const { return home() / ".local/share"; }
    std::filesystem::path cache_home() const { return home() / ".cache"; }
    std::filesystem::path state_home() const { return home() / ".local/state"; }
    std::filesystem::path downloads() const { return home() / "Downloads"; }

    // Sets (or, with none, unsets) a variable until the fixture goes.
    void set_env(const std::string& name, std::optional<std::string> value);

private:
    std::filesystem::path m_root;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A program built with the project ("quarnel-invoke", "quarnel-testserver", ...).
std::filesystem::path built_program(const std::string& name);

struct RunResult {
    int exit_status = -1;
    std::string out;
    std::string err;
};

// Runs a program with arguments and optional standard input, in the current
// environment, with a time limit (seconds); the child is killed at the limit.
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::string& input = {}, int limit_seconds = 120);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

} // namespace quarnel::testing
