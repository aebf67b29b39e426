// quarnel-invoke --batch run as a program of its own, as the tests that end
// it while it works drive it: the private folders of one run, the lines it
// reads, its answers, and many runs at once.
#pragma once

#include "child_process.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::testing {

// The private tree of one run below `base`/`name`, made at once and removed
// with the object: its home, its runtime folder (which holds its scratch
// area, mode 0700), its temporary folder and a destination for exports.
// The run's usbmuxd is a socket in the tree that no one listens on unless
// the test does.
class BatchRunTree {
public:
    BatchRunTree(const std::filesystem::path& base, const std::string& name);
    ~BatchRunTree();
    BatchRunTree(const BatchRunTree&) = delete;
    BatchRunTree& operator=(const BatchRunTree&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path out() const { return m_root / "out"; }
    std::filesystem::path scratch() const { return m_root / "run" / "kqz_scratch"; }
    std::filesystem::path usbmuxd_socket() const { return m_root / "usbmuxd.sock"; }

    // HOME, the XDG folders, XDG_RUNTIME_DIR and TMPDIR in the tree, and the
    // tree's usbmuxd: the run meets nothing of this machine's.
    ChildProcess::Environment environment() const;

    // quarnel-invoke with `options`, then --batch; its standard error goes
    // to the tree's "stderr".
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& options = {},
        ChildProcess::QuitSignals quit_signals = ChildProcess::QuitSignals::Open) const;

private:
    std::filesystem::path m_root;
};

// A run's tree whose single exports answer their save dialogs from the file
// dialogs(), one path a line: none, until the test writes one.
class DialogRunTree : public BatchRunTree {
public:
    DialogRunTree(const std::filesystem::path& base, const std::string& name);
    std::filesystem::path dialogs() const { return root() / "dialogs"; }
    // As BatchRunTree::start, with --dialogs naming that file.
    std::unique_ptr<ChildProcess> start() const;
};

// A batch line: the command's name and its payload.
std::string call_line(const std::string& name, const nlohmann::json& payload);

// The next answer line (event lines skipped), or none at the end of the
// output or after a minute without a line.
std::optional<nlohmann::json> next_answer(ChildProcess& child);

// Runs job(0) ... job(count - 1) on `threads` threads, each index once;
// returns when all have. A job's exception ends the program: jobs catch
// their own.
void run_on_threads(std::size_t count, int threads, const std::function<void(std::size_t)>& job);

} // namespace quarnel::testing
