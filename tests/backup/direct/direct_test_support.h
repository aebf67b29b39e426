// Shared pieces of the direct-backup tests: the stand-in engine, a faster job
// clock, an environment around them, and a recorder of the events sent.
#pragma once

#include "backup/direct/backup_environment.h"
#include "backup/direct/direct_backup_job.h"
#include "platform/process.h"
#include "shell/headless/headless_application.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::direct_test {

// A UDID of the device form that no other test process uses, so that the
// process lists of tests running side by side never show each other's engines.
std::string unique_udid();

// A clock running `factor` times faster than the steady clock; its sleeps
// are shorter by that factor.
backup::direct::JobClock fast_clock(double factor);

// tests/backup/direct/standin_engine.py installed as "idevicebackup2" in a
// folder of its own, with its scenario.
class StandinEngine {
public:
    StandinEngine(const std::filesystem::path& dir, const nlohmann::json& scenario);
    const std::filesystem::path& dir() const { return m_dir; }
    // The engine as the helper-tool lookup finds it in that folder.
    Result<platform::ChildCommand> locate() const;
    // What the stand-in recorded of its start (its first act); throws when
    // there is no record.
    nlohmann::json invocation() const;
    // The SIGTERMs it received, one "SIGTERM" line each.
    std::string signals() const;
    // Lets an "orphan" scenario finish its backup.
    void finish() const;

private:
    std::filesystem::path m_dir;
};

// The environment of a test job: the stand-in, a clock 20 times faster,
// free space from `free_bytes`, the real ps and the shim of the build tree.
struct TestEnvironment {
    std::shared_ptr<std::atomic<std::uint64_t>> free_bytes;
    std::shared_ptr<const backup::direct::BackupEnvironment> environment;
};
TestEnvironment make_environment(const StandinEngine& engine, double clock_factor = 20);

struct Event {
    std::string name;
    nlohmann::ordered_json payload;
};

// The application of a test, recording the events it sends.
class EventLog {
public:
    EventLog();
    const std::shared_ptr<shell::headless::HeadlessApplication>& app() const { return m_app; }
    // Waits until `done` holds for the events so far, at most `timeout`;
    // returns them all (also when the deadline passed).
    std::vector<Event> wait_until(
        const std::function<bool(const std::vector<Event>&)>& done, std::chrono::milliseconds timeout) const;
    // Waits for a final "direct-backup-progress" event; returns every event so far.
    std::vector<Event> wait_for_final(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    std::vector<Event> events() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<Event> events;
    };
    std::shared_ptr<State> m_state;
    std::shared_ptr<shell::headless::HeadlessApplication> m_app;
};

// Starts a direct backup for `app` as the start command does: as the job of
// the application's own state, pairing through its own cache.
Result<std::string> start_backup_of(const std::shared_ptr<shell::headless::HeadlessApplication>& app,
    const std::string& target_dir, const std::optional<std::string>& udid,
    const std::shared_ptr<const backup::direct::BackupEnvironment>& environment);

// The progress events among `events`, by payload.
std::vector<nlohmann::ordered_json> progress_of(const std::vector<Event>& events);

// Reads `fd` until the text read holds `needle`, at most `timeout`; true when it came.
bool read_until(int fd, std::string_view needle, std::chrono::milliseconds timeout);

// The stand-in in `home_root`/"orphan-tool" playing an engine an earlier run
// left running: it backs up until finish().
StandinEngine orphan_engine(const std::filesystem::path& home_root);

// Starts `engine` outside any job, backing up `udid` into `target`, and waits
// (10 s at most) until its run is under way, past its "Could not remove"
// line; fails when it does not get there. `env` is added to its environment.
Result<platform::RunningChild> start_outside_job(const StandinEngine& engine, const std::string& udid,
    const std::filesystem::path& target, std::vector<std::pair<std::string, std::string>> env = {});

// Empties the job slot when a test leaves a record behind.
void clear_job_slot(backup::direct::DirectBackupState& state);

} // namespace quarnel::direct_test
