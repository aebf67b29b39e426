/*
 * Runs direct backups against a scripted engine instead of a real device tool, and records what
 * the application sends. StandinEngine installs the script in a folder and exchanges plain files
 * with it: the scenario goes in, the invocation and signal records come out. make_environment
 * wraps that engine with a faster clock and adjustable free space, start_backup_of starts a job
 * with the result, and EventLog collects the job's events for the test to wait on.
 * start_outside_job launches the same engine with no job around it.
 */
#include "direct_test_support.h"
#include "backup/direct/backup_driver.h"
#include "build_paths.h"

#include "platform/helper_tools.h"
#include "temp_home.h"

#include <fmt/format.h>
#include <fstream>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace quarnel::direct_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Result<std::string> start_backup_of(const std::shared_ptr<shell::headless::HeadlessApplication>& app,
    const std::string& target_dir, const std::optional<std::string>& udid,
    const std::shared_ptr<const backup::direct::BackupEnvironment>& environment)
{
    auto& services = app->services();
    return backup::direct::run_direct_backup(
        app, services.direct_backup(), services.pairing(), target_dir, udid, environment);
}

std::string unique_udid()
{
    // The process id separates test processes and the counter separates calls within one. With
    // process id 4242 (hex 1092) the first result is "00008110-0000109200000000" and the next ends
    // in 1.
    static std::atomic<unsigned> counter { 0 };
    return fmt::format("00008110-{:08X}{:08X}", static_cast<unsigned>(::getpid()), counter.fetch_add(1));
}

backup::direct::JobClock fast_clock(double factor)
{
    using Clock = backup::direct::JobClock::Clock;
    // Both clock functions must use the same factor to agree. At 20, 50 ms of real time after this
    // origin reads as one second, and a sleep of one second really takes 50 ms.
    auto origin = Clock::now();
    return backup::direct::JobClock {
        .now =
            [origin, factor] {
                return origin + std::chrono::duration_cast<Clock::duration>((Clock::now() - origin) * factor);
            },
        .sleep_for = [factor](Clock::duration d) { std::this_thread::sleep_for(d / factor); },
    };
}

StandinEngine::StandinEngine(const fs::path& dir, const nlohmann::json& scenario)
    : m_dir(dir)
{
    fs::create_directories(dir);
    fs::copy_file(quarnel::testing::source_dir() / "tests/backup/direct/standin_engine.py",
        dir / "idevicebackup2", fs::copy_options::overwrite_existing);
    // The copied script must be executable, because it is started as a program under the tool's
    // name.
    fs::permissions(dir / "idevicebackup2", fs::perms::owner_all, fs::perm_options::replace);
    testing::write_file(dir / "scenario.json", scenario.dump());
}

Result<platform::ChildCommand> StandinEngine::locate() const
{
    auto found = platform::detail::find_helper_tool_in(
        "idevicebackup2", m_dir, m_dir / "no-system-bin", std::nullopt);
    if (!found) return fail(ErrorCode::HelperToolMissing, "idevicebackup2");
    return platform::ChildCommand { .program = *found };
}

nlohmann::json StandinEngine::invocation() const
{
    return nlohmann::json::parse(testing::read_file(m_dir / "invocation.json"));
}

std::string StandinEngine::signals() const
{
    std::error_code error;
    // No log yet means no signal was recorded, which gives an empty string rather than an
    // exception.
    if (!fs::exists(m_dir / "signals.log", error)) return {};
    return testing::read_file(m_dir / "signals.log");
}

void StandinEngine::finish() const
{
    testing::write_file(m_dir / "finish", "");
}

TestEnvironment make_environment(const StandinEngine& engine, double clock_factor)
{
    // Shared by the returned struct and the free_space function, so a test can store a new value
    // during a job and the next query sees it. It starts at 2^40 bytes, and the path asked about
    // is ignored.
    auto free_bytes = std::make_shared<std::atomic<std::uint64_t>>(std::uint64_t(1) << 40);
    auto dir = engine.dir();
    auto environment
        = std::make_shared<const backup::direct::BackupEnvironment>(backup::direct::BackupEnvironment {
            .clock = fast_clock(clock_factor),
            .free_space =
                [free_bytes](const fs::path&) {
                    return std::optional(platform::DiskSpace { free_bytes->load(), std::uint64_t(1) << 41 });
                },
            .locate_engine = [engine] { return engine.locate(); },
            .list_processes = backup::direct::BackupEnvironment::system()->list_processes,
            .resolve_shim = [] { return backup::direct::resolve_statvfs_shim(); },
        });
    return { free_bytes, environment };
}

EventLog::EventLog()
    : m_state(std::make_shared<State>())
{
    // The callback holds its own reference to the state and not to this object, so it stays valid
    // if the application outlives the log.
    m_app = std::make_shared<shell::headless::HeadlessApplication>(
        std::vector<std::string> {}, [state = m_state](std::string_view name, const Json& payload) {
            std::lock_guard lock(state->mutex);
            state->events.push_back({ std::string(name), payload });
            state->changed.notify_all();
        });
}

std::vector<Event> EventLog::wait_until(
    const std::function<bool(const std::vector<Event>&)>& done, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_state->mutex);
    // The condition is tested before the first wait, so events that already arrived count. It runs
    // with the mutex held and must not call back into this log.
    m_state->changed.wait_for(lock, timeout, [&] { return done(m_state->events); });
    return m_state->events;
}

std::vector<Event> EventLog::wait_for_final(std::chrono::milliseconds timeout) const
{
    // Looks through all events from the start, so with a second job on the same log the first
    // job's final event ends the wait at once.
    return wait_until(
        [](const std::vector<Event>& events) {
            for (const auto& event : events)
                if (event.name == "direct-backup-progress" && event.payload["isFinished"].get<bool>())
                    return true;
            return false;
        },
        timeout);
}

std::vector<Event> EventLog::events() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->events;
}

std::vector<nlohmann::ordered_json> progress_of(const std::vector<Event>& events)
{
    std::vector<nlohmann::ordered_json> progress;
    for (const auto& event : events)
        if (event.name == "direct-backup-progress") progress.push_back(event.payload);
    return progress;
}

bool read_until(int fd, std::string_view needle, std::chrono::milliseconds timeout)
{
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (seen.find(needle) == std::string::npos) {
        // The time left is worked out anew on each pass, so many small reads cannot stretch the
        // timeout. Text is gathered across reads, which finds a needle split between two of them;
        // end of input before that gives false.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry { fd, POLLIN, 0 };
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

StandinEngine orphan_engine(const fs::path& home_root)
{
    return StandinEngine(home_root / "orphan-tool", { { "scenario", "orphan" }, { "step", 0.01 } });
}

Result<platform::RunningChild> start_outside_job(const StandinEngine& engine, const std::string& udid,
    const fs::path& target, std::vector<std::pair<std::string, std::string>> env)
{
    auto command = QZ_TRY(engine.locate());
    command.args = { "-u", udid, "backup", target.string() };
    command.env.insert(command.env.end(), env.begin(), env.end());
    auto child = QZ_TRY(platform::start_child(command));
    // Returning earlier would let a test go on before the engine is at work. The output read here
    // is gone from the pipe for the caller.
    if (!read_until(child.stdout_pipe.get(), "Could not remove", std::chrono::seconds(10)))
        return fail(std::string("the engine did not start its run"));
    return child;
}

void clear_job_slot(backup::direct::DirectBackupState& state)
{
    // The guard is held until the return, so the job is dropped under the slot's lock.
    auto guard = state.slot.mutex.lock();
    state.slot.job.reset();
}

} // namespace quarnel::direct_test
