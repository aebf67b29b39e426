// Telling the process to end while its workers write decrypted data: a quit
// signal or the end of the driver's input, landing anywhere in a bulk export
// of large files from an encrypted backup, or while a worker is stuck. After
// the process has gone nothing is left under its scratch area, and it went
// within five seconds of being told.
#include "backupgen.h"
#include "batch_runs.h"
#include "build_paths.h"
#include "temp_home.h"

#include <atomic>
#include <csignal>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quit_during_work_test {

namespace fs = std::filesystem;
namespace qt = quarnel::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds exit_limit { 5 };
constexpr std::uint64_t large_file_bytes = 32'000'000;
constexpr int large_file_count = 3;

struct LargeBackup {
    fs::path path;
    std::vector<std::string> file_ids;
};

// One encrypted backup of three large files, generated once per program
// (and kept by the generator's cache between runs); read-only afterwards.
const LargeBackup& large_backup()
{
    static const LargeBackup made = [] {
        const auto& backup = qt::generated_once("quit-during-work", [] {
            json files = json::array();
            for (int i = 0; i < large_file_count; ++i)
                files.push_back({ { "domain", "CameraRollDomain" },
                    { "path", fmt::format("Media/DCIM/100APPLE/IMG_{:04}.MOV", i) },
                    { "size", large_file_bytes } });
            return json { { "backups",
                json::array({ { { "folder", "large" }, { "encryption", { { "password", "pw" } } },
                    { "files", files } } }) } };
        }).backups.at(0);
        return LargeBackup { backup.path, qt::file_ids_of_size(backup, large_file_bytes) };
    }();
    if (made.file_ids.size() != large_file_count)
        throw std::runtime_error("the generated backup lacks its large files");
    return made;
}

// Every path below `root`, relative to it; none when `root` does not exist.
std::vector<std::string> everything_under(const fs::path& root)
{
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        found.push_back(fs::relative(it->path(), root).string());
    return found;
}

using RunTree = qt::BatchRunTree;
using qt::call_line;
using qt::next_answer;

std::string unlock_line(const LargeBackup& backup)
{
    return call_line("unlock_encrypted_backup",
        { { "backupPath", backup.path.string() }, { "password", "pw" }, { "saveToKeychain", false } });
}

std::string export_line(const LargeBackup& backup, const fs::path& output)
{
    return call_line("bulk_export_backup_files",
        { { "backupPath", backup.path.string() }, { "fileIds", backup.file_ids },
            { "outputDir", output.string() } });
}

// How a run is told to end: a signal, or (0) the end of its input.
struct Ending {
    const char* name;
    int signal_number;
};
constexpr Ending endings[]
    = { { "SIGTERM", SIGTERM }, { "SIGINT", SIGINT }, { "SIGHUP", SIGHUP }, { "end of input", 0 } };

struct Outcome {
    std::string name;
    std::string problem; // empty when the run itself went as planned
    std::optional<int> status;
    double exit_seconds = 0; // from being told to end to the exit
    std::vector<std::string> left; // under the scratch area after the exit
};

// One run: unlock, start the export, wait `delay`, end the process as
// `ending` says, and look at what is left.
Outcome run_once(
    const fs::path& base, const std::string& name, const Ending& ending, std::chrono::microseconds delay)
{
    Outcome outcome { name, {}, std::nullopt, 0, {} };
    RunTree tree(base, name);
    const auto& backup = large_backup();
    auto child = tree.start();
    child->write_line(unlock_line(backup));
    auto unlocked = next_answer(*child);
    if (!unlocked || *unlocked != json({ { "ok", true } })) {
        outcome.problem = "the unlock answered " + (unlocked ? unlocked->dump() : "nothing");
        return outcome;
    }
    child->write_line(export_line(backup, tree.out()));
    // Not a wait for anything: where in the export the ending lands is what
    // the runs vary.
    std::this_thread::sleep_for(delay);
    auto told = Clock::now();
    if (ending.signal_number)
        child->send_signal(ending.signal_number);
    else
        child->close_input();
    if (!ending.signal_number) {
        // The end of input lets the commands already read finish; the
        // process is told to end once the last of them has answered.
        auto exported = next_answer(*child);
        if (!exported || !exported->contains("ok")
            || (*exported)["ok"].value("exportedCount", -1) != large_file_count)
            outcome.problem = "the export answered " + (exported ? exported->dump() : "nothing");
        told = Clock::now();
    }
    outcome.status = child->wait(std::chrono::seconds(30));
    outcome.exit_seconds = std::chrono::duration<double>(Clock::now() - told).count();
    outcome.left = everything_under(tree.scratch());
    return outcome;
}

// Runs `count` jobs on `threads` threads at once and gives their outcomes.
std::vector<Outcome> run_in_parallel(int count, int threads, const std::function<Outcome(int)>& job)
{
    std::vector<Outcome> outcomes(static_cast<std::size_t>(count));
    qt::run_on_threads(static_cast<std::size_t>(count), threads, [&](std::size_t i) {
        try {
            outcomes[i] = job(static_cast<int>(i));
        } catch (const std::exception& e) {
            outcomes[i].problem = e.what();
        }
    });
    return outcomes;
}

void expect_clean_and_quick(const Outcome& outcome, std::optional<int> expected_status)
{
    SCOPED_TRACE(outcome.name);
    EXPECT_EQ(outcome.problem, "");
    EXPECT_EQ(outcome.status, expected_status);
    EXPECT_LT(outcome.exit_seconds, std::chrono::duration<double>(exit_limit).count());
    EXPECT_EQ(outcome.left, std::vector<std::string> {}) << "left under the scratch area";
}

// A Unix socket that accepts every connection and never says a word, as a
// usbmuxd that has hung would.
class SilentPeer {
public:
    explicit SilentPeer(const fs::path& path)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 16) != 0)
            throw std::runtime_error("cannot listen on " + path.string());
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd fd { m_listener, POLLIN, 0 };
                if (::poll(&fd, 1, 50) <= 0) continue;
                int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer < 0) continue;
                std::lock_guard lock(m_mutex);
                m_peers.push_back(peer);
            }
        });
    }
    ~SilentPeer()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_peers)
            ::close(fd);
        ::close(m_listener);
    }
    std::size_t accepted()
    {
        std::lock_guard lock(m_mutex);
        return m_peers.size();
    }

private:
    int m_listener = -1;
    std::atomic<bool> m_stop { false };
    std::mutex m_mutex;
    std::vector<int> m_peers; // guarded by m_mutex
    std::thread m_thread;
};

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace quit_during_work_test

using namespace quit_during_work_test;

// The export decrypts each file into the session's payloads folder (under a
// temporary name, renamed into place) and copies it out; endings spread over
// the whole export (and a little after it) land while a file is created,
// written, renamed and between one file and the next.
TEST(QuitDuringWork, EndingABulkExportOfLargeEncryptedFilesLeavesNothingDecrypted)
{
    qt::TempHome home;
    const auto& backup = large_backup();

    // How long a whole export takes here, beside the other runs.
    double export_seconds = 0;
    {
        RunTree tree(home.root(), "whole");
        auto child = tree.start();
        child->write_line(unlock_line(backup));
        ASSERT_EQ(next_answer(*child), json({ { "ok", true } }));
        auto started = Clock::now();
        child->write_line(export_line(backup, tree.out()));
        auto exported = next_answer(*child);
        export_seconds = std::chrono::duration<double>(Clock::now() - started).count();
        ASSERT_TRUE(exported);
        EXPECT_EQ((*exported)["ok"]["exportedCount"], large_file_count) << exported->dump();
        for (const auto& entry : fs::directory_iterator(tree.out()))
            EXPECT_EQ(entry.file_size(), large_file_bytes) << entry.path();
        child->close_input();
        EXPECT_EQ(child->wait(), 0);
        EXPECT_EQ(everything_under(tree.scratch()), std::vector<std::string> {});
    }

    constexpr int runs_per_ending = 13;
    constexpr int runs = runs_per_ending * static_cast<int>(std::size(endings));
    auto outcomes = run_in_parallel(runs, 4, [&](int i) {
        const auto& ending = endings[i % std::size(endings)];
        int step = i / static_cast<int>(std::size(endings));
        // From the moment the export was asked for to 1.2 times its length.
        auto delay = std::chrono::microseconds(
            static_cast<std::int64_t>(export_seconds * 1.2e6 * step / (runs_per_ending - 1)));
        return run_once(home.root(), fmt::format("{}-{}us", ending.name, delay.count()), ending, delay);
    });
    double worst = 0;
    for (int i = 0; i < runs; ++i) {
        const auto& ending = endings[i % std::size(endings)];
        const auto& outcome = outcomes[static_cast<std::size_t>(i)];
        expect_clean_and_quick(outcome, ending.signal_number ? 128 + ending.signal_number : 0);
        worst = std::max(worst, outcome.exit_seconds);
    }
    std::printf(
        "export %.2f s alone; %d runs; worst exit %.3f s after the ending\n", export_seconds, runs, worst);
}

// Workers that do not stop are not waited for: a command blocked on a device
// link that never answers, a worker that goes on writing into the scratch
// area as fast as it can, and a main thread held for good (as by a dialog).
TEST(QuitDuringWork, AWorkerThatDoesNotStopNeitherKeepsTheProcessNorLeavesAnything)
{
    qt::TempHome home;
    const auto& backup = large_backup();
    using QuitSignals = qt::ChildProcess::QuitSignals;
    struct Case {
        const char* name;
        std::string line;
        int signal_number;
        bool answers_first; // the line answers before the signal
        int signal_count = 1;
        QuitSignals quit_signals = QuitSignals::Open;
    };
    const Case cases[] = {
        { "a read from a usbmuxd that never answers", call_line("list_connected_devices", json::object()),
            SIGTERM, false },
        { "a worker that never stops writing", ":scratch-writer", SIGINT, true },
        { "a main thread that never comes back", ":block-main", SIGHUP, true },
        { "a second signal while the writer writes", ":scratch-writer", SIGTERM, true, 2 },
        // A parent that spawns the program from a thread that blocks signals
        // hands the mask on; the hang-up after an export must still end it.
        { "started with the quit signals blocked", export_line(backup, home.root() / "blocked-out"), SIGHUP,
            true, 1, QuitSignals::Blocked },
    };
#ifndef QUARNEL_TEST_HOOKS
    GTEST_SKIP() << "needs the test hooks";
#endif
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        RunTree tree(home.root(), fmt::format("case-{}", i));
        SilentPeer usbmuxd(tree.usbmuxd_socket());
        auto child = tree.start({}, c.quit_signals);
        child->write_line(unlock_line(backup));
        ASSERT_EQ(next_answer(*child), json({ { "ok", true } }));
        ASSERT_FALSE(everything_under(tree.scratch()).empty()); // the session folder

        std::size_t before = usbmuxd.accepted();
        child->write_line(c.line);
        if (c.answers_first) {
            auto answer = next_answer(*child);
            ASSERT_TRUE(answer && answer->contains("ok")) << (answer ? answer->dump() : "no answer");
        } else {
            ASSERT_TRUE(wait_until([&] { return usbmuxd.accepted() > before; }, std::chrono::seconds(10)));
        }
        auto told = Clock::now();
        for (int n = 0; n < c.signal_count; ++n)
            child->send_signal(c.signal_number);
        auto status = child->wait(std::chrono::seconds(30));
        double seconds = std::chrono::duration<double>(Clock::now() - told).count();
        EXPECT_EQ(status, 128 + c.signal_number);
        EXPECT_LT(seconds, std::chrono::duration<double>(exit_limit).count());
        EXPECT_EQ(everything_under(tree.scratch()), std::vector<std::string> {});
        std::printf("%s: exit %.3f s after the signal\n", c.name, seconds);
    }
}
