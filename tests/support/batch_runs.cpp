/*
 * Gives each run a folder tree of its own, starts the batch program inside it, and carries calls
 * and answers as single lines of text. A tree has to outlive the child started from it, because
 * the child's home, runtime folder and standard error lie in what the destructor removes.
 */
#include "batch_runs.h"

#include "build_paths.h"
#include "temp_home.h"

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quarnel::testing {

namespace fs = std::filesystem;

BatchRunTree::BatchRunTree(const fs::path& base, const std::string& name)
    : m_root(base / name)
{
    for (const char* sub : { "home", "run", "tmp", "out" })
        fs::create_directories(m_root / sub);
    // create_directories() leaves the mode to the umask; replacing it gives exactly 0700, which
    // the XDG rules ask of a runtime folder.
    fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
}

BatchRunTree::~BatchRunTree()
{
    // With an error code a failed removal is dropped; an exception leaving a destructor would end
    // the test program.
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

ChildProcess::Environment BatchRunTree::environment() const
{
    return {
        { "HOME", (m_root / "home").string() },
        { "XDG_DATA_HOME", (m_root / "home/.local/share").string() },
        { "XDG_CACHE_HOME", (m_root / "home/.cache").string() },
        { "XDG_STATE_HOME", (m_root / "home/.local/state").string() },
        { "XDG_CONFIG_HOME", (m_root / "home/.config").string() },
        { "XDG_RUNTIME_DIR", (m_root / "run").string() },
        { "TMPDIR", (m_root / "tmp").string() },
        { "USBMUXD_SOCKET_ADDRESS", "UNIX:" + usbmuxd_socket().string() },
    };
}

std::unique_ptr<ChildProcess> BatchRunTree::start(
    const std::vector<std::string>& options, ChildProcess::QuitSignals quit_signals) const
{
    std::vector<std::string> args = options;
    args.push_back("--batch");
    return std::make_unique<ChildProcess>(
        built_program("quarnel-invoke"), args, m_root / "stderr", environment(), quit_signals);
}

DialogRunTree::DialogRunTree(const fs::path& base, const std::string& name)
    : BatchRunTree(base, name)
{
    std::ofstream none(dialogs());
}

std::unique_ptr<ChildProcess> DialogRunTree::start() const
{
    // The qualified name is needed: this start() hides the base's, which takes the options.
    return BatchRunTree::start({ "--dialogs", dialogs().string() });
}

std::string call_line(const std::string& name, const nlohmann::json& payload)
{
    // dump() without an indent escapes line breaks inside strings, so a call stays on one line;
    // write_line() adds the break.
    return name + " " + payload.dump();
}

std::optional<nlohmann::json> next_answer(ChildProcess& child)
{
    // The limit starts afresh with each line, so a child that keeps sending events can hold the
    // caller for more than a minute.
    while (auto line = child.read_line(std::chrono::seconds(60))) {
        // Text that is not JSON parses to a discarded value instead of throwing, fails is_object()
        // and is skipped like an event.
        auto parsed = nlohmann::json::parse(*line, nullptr, false);
        if (parsed.is_object() && !parsed.contains("event")) return parsed;
    }
    return std::nullopt;
}

void run_on_threads(std::size_t count, int threads, const std::function<void(std::size_t)>& job)
{
    std::atomic<std::size_t> next { 0 };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // fetch_add() gives an index to one thread only. With count 3 and two threads, 0 to 2
            // run, then one thread draws 3 and the other 4, and both stop.
            for (std::size_t i; (i = next.fetch_add(1)) < count;)
                job(i);
        });
    for (auto& thread : pool)
        thread.join();
}

} // namespace quarnel::testing
