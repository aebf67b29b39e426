// A direct backup of 2,000 files and 500 MB from the simulated device, by
// Debian's idevicebackup2 run directly and by the product (pairing check, the
// process list, the space rule, the engine with its shim, the output readers, the poller's
// folder walks and the waiter's verification), alternately in one run against
// one simulator: the product as the page starts it (start_direct_backup in
// a quarnel-invoke process of its own, from its start to the final event's
// line), and the library's run in this process. The product's time runs
// from the start request to the final event. Five rounds unless given.
// Prints the medians and their ratios; never fails on a number.
//
//   build/bin/bench_direct_backup [ROUNDS]
#include "backup/direct/backup_driver.h"
#include "backup/direct/direct_backup_job.h"
#include "backup/direct/disk_space_rule.h"
#include "bench_target.h"
#include "devicesim.h"
#include "platform/process.h"
#include "shell/headless/headless_application.h"
#include "temp_home.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* udid = "00008110-000B0000000000B2";
constexpr int file_count = 2000;
constexpr std::uint64_t file_size = 262144; // 2,000 of them: 524 MB
// The product may add at most a tenth to the engine's own time.
constexpr double target_ratio = 1.10;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "bench_direct_backup: %s\n", what.c_str());
    std::exit(1);
}

double engine_alone(const fs::path& target)
{
    fs::create_directories(target);
    auto start = std::chrono::steady_clock::now();
    auto run = platform::run_process(platform::ChildCommand { .program = "/usr/bin/idevicebackup2",
                                         .args = { "-u", udid, "backup", target.string() } },
        600s);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!run) die(run.error().text());
    if (run->exit_status != 0 || run->stdout_text.find("Backup Successful.") == std::string::npos)
        die("the engine alone failed: " + run->stdout_text + run->stderr_text);
    return seconds;
}

double through_the_product(const fs::path& target)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Json> final_event;
    auto app = std::make_shared<shell::headless::HeadlessApplication>(
        std::vector<std::string> {}, [&](std::string_view name, const Json& payload) {
            if (name != "direct-backup-progress" || !payload["isFinished"].get<bool>()) return;
            std::lock_guard lock(mutex);
            final_event = payload;
            changed.notify_all();
        });
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    auto started = backup::direct::run_direct_backup(
        app, app->services().direct_backup(), app->services().pairing(), target.string(), std::string(udid));
    if (!started) die(started.error().text());
    auto spawned = Clock::now();
    std::shared_ptr<const platform::ProcessHandle> engine;
    {
        auto& slot = app->services().direct_backup().slot;
        auto guard = slot.mutex.lock();
        if (slot.job) engine = slot.job->engine;
    }
    // Where the time goes: before the engine, the engine, after it.
    auto exited = spawned;
    while (engine && engine->is_running()) {
        std::this_thread::sleep_for(5ms);
        exited = Clock::now();
    }
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 600s, [&] { return final_event.has_value(); })) die("no final event");
    auto end = Clock::now();
    auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::printf("  product: %.2f s to start the engine, %.2f s of engine, %.2f s to the final event\n",
        secs(spawned - start), secs(exited - spawned), secs(end - exited));
    if ((*final_event)["statusMessage"] != "Backup completed")
        die("the product's backup: " + final_event->dump());
    return secs(end - start);
}

// The backup as the page starts it: the command in a process of its own,
// until its final progress event.
double through_the_command(const fs::path& root, const fs::path& target)
{
    auto request = root / "direct-request";
    qt::write_file(request,
        "start_direct_backup " + nlohmann::json { { "targetDir", target.string() }, { "udid", udid } }.dump()
            + "\n");
    auto run
        = qt::measure_process({ qt::built_program("quarnel-invoke").string(), "--batch", "--linger", "900" },
            request, root / "direct-output", 900, "\"isFinished\":true");
    if (!run.ok) die("the command's backup gave no final event: " + run.head);
    auto output = qt::read_file(root / "direct-output");
    if (output.find("Backup completed") == std::string::npos)
        die("the command's backup: " + output.substr(0, 2000));
    return run.answer_seconds;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    qt::TempHome home;
    nlohmann::json service = { { "generated", { { "count", file_count }, { "size", file_size } } },
        { "files", nlohmann::json::array() } };
    // A device using little of its storage, so the space rule asks for the
    // floor of 2 GiB rather than half of a full phone.
    nlohmann::json usage = { { "TotalDataCapacity", 4000000000 }, { "TotalDataAvailable", 3000000000 } };
    nlohmann::json device = { { "udid", udid }, { "client_certificate", "host_or_root" },
        { "values", { { "com.apple.disk_usage", usage } } },
        { "services", { { "com.apple.mobilebackup2", service } } } };
    auto sim
        = qt::DeviceSim::start(home.root() / "sim", { { "devices", nlohmann::json::array({ device }) } });
    home.set_env("USBMUXD_SOCKET_ADDRESS", sim.usbmuxd_address());

    // Two steps of the start, each on its own: the process list that finds
    // an engine left running, and the device's disk usage over lockdown.
    auto environment = backup::direct::BackupEnvironment::system();
    std::printf("start steps: process list %.3f s, device disk usage %.3f s\n",
        qt::median_seconds(5, [&] { (void)environment->list_processes(); }),
        qt::median_seconds(5, [] { (void)backup::direct::device_disk_usage(std::string(udid)); }));

    std::vector<double> alone, product, command;
    fs::path a = home.root() / "alone", b = home.root() / "product", c = home.root() / "command";
    // Each run starts with the last one's 500 MB written out and removed, and
    // the two take turns going first, so neither inherits the other's
    // write-back.
    auto settle = [&] {
        fs::remove_all(a);
        fs::remove_all(b);
        fs::remove_all(c);
        sim.clear_log();
        ::sync();
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            settle();
            alone.push_back(engine_alone(a));
            settle();
            command.push_back(through_the_command(home.root(), c));
            settle();
            product.push_back(through_the_product(b));
        } else {
            settle();
            product.push_back(through_the_product(b));
            settle();
            command.push_back(through_the_command(home.root(), c));
            settle();
            alone.push_back(engine_alone(a));
        }
        std::printf("round %d: engine %.2f s, command %.2f s, library %.2f s\n", round + 1, alone.back(),
            command.back(), product.back());
        std::fflush(stdout);
    }
    settle();
    double reference = qt::median(alone), ours = qt::median(product), called = qt::median(command);
    std::printf("backup of %d files, %.0f MB, median of %d rounds\n", file_count,
        file_count * static_cast<double>(file_size) / 1e6, rounds);
    std::printf("idevicebackup2 alone (reference):    %.2f s\n", reference);
    std::printf("command: start_direct_backup called: %.2f s\n", called);
    std::printf("library: through the product:        %.2f s\n", ours);
    std::printf("command / engine: %s\n", qt::ratio_against_target(called / reference, target_ratio).c_str());
    std::printf("library / engine: %s\n", qt::ratio_against_target(ours / reference, target_ratio).c_str());
    return 0;
}
