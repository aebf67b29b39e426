// Direct backups with Debian's own idevicebackup2 against the simulated
// device: the engine speaks lockdown, the notification proxy, AFC and
// mobilebackup2 to it, and the product drives, watches and judges the engine
// as it would with a phone.
#include "backup/catalog/backup_locations.h"
#include "backup/direct/active_backup_status.h"
#include "backup/direct/backup_driver.h"
#include "backup/direct/disk_space_rule.h"
#include "backup/files/backup_files.h"
#include "backup/format/opened_backup.h"
#include "details_test_support.h"
#include "direct_test_support.h"
#include "platform/process.h"
#include "test_registries.h"

#include <gtest/gtest.h>

#include <set>

using namespace quarnel;
using namespace quarnel::backup::direct;
using namespace quarnel::direct_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;

namespace {

const fs::path engine_path = "/usr/bin/idevicebackup2";
constexpr const char* backup_service = "com.apple.mobilebackup2";

// A simulated device whose backup service has `service` as its config, the
// real engine, free space from a figure the test sets, and a clock five times
// faster (the poller's seconds; the engine and the device keep real time).
struct RealBackup {
    explicit RealBackup(const nlohmann::json& service)
        : sim(qt::sim_devices({ qt::device_spec(udid, { { "services", { { backup_service, service } } } }) }))
    {
        auto base = BackupEnvironment::system();
        environment = std::make_shared<const BackupEnvironment>(BackupEnvironment {
            .clock = fast_clock(5),
            .free_space =
                [free = free_bytes](const fs::path&) {
                    return std::optional(platform::DiskSpace { free->load(), std::uint64_t(1) << 41 });
                },
            .locate_engine =
                [] {
                    return Result<platform::ChildCommand>(platform::ChildCommand { .program = engine_path });
                },
            .list_processes = base->list_processes,
            .resolve_shim = base->resolve_shim,
            .device_listed = base->device_listed,
        });
        clear_job_slot(state());
    }
    ~RealBackup() { clear_job_slot(state()); }

    DirectBackupState& state() { return log.app()->services().direct_backup(); }
    Result<std::string> start() { return start_backup_of(log.app(), target.string(), udid, environment); }
    void set_service(const nlohmann::json& service)
    {
        sim.sim().control(
            { { "op", "set" }, { "udid", udid }, { "services", { { backup_service, service } } } });
    }
    // The device's own steps ("backup", "uploaded", "copied", ...), in order.
    std::vector<std::string> device_events()
    {
        std::vector<std::string> events;
        for (const auto& entry : sim.sim().log())
            if (entry.value("service", "") == backup_service && entry.contains("event"))
                events.push_back(entry["event"]);
        return events;
    }
    std::string udid = unique_udid();
    qt::SimHome sim;
    fs::path target = sim.home().root() / "target";
    std::shared_ptr<std::atomic<std::uint64_t>> free_bytes
        = std::make_shared<std::atomic<std::uint64_t>>(std::uint64_t(1) << 40);
    std::shared_ptr<const BackupEnvironment> environment;
    EventLog log;
};

nlohmann::ordered_json final_event(const std::vector<Event>& events)
{
    auto progress = progress_of(events);
    if (progress.empty() || !progress.back()["isFinished"].get<bool>()) return nullptr;
    return progress.back();
}

// Waits for a running event whose statusCode is the engine's "receiving".
bool wait_for_transfer(const EventLog& log)
{
    auto receiving = [](const std::vector<Event>& events) {
        for (const auto& payload : progress_of(events))
            if (payload["statusCode"] == "receiving") return true;
        return false;
    };
    return receiving(log.wait_until(receiving, 20s));
}

nlohmann::json file(const std::string& domain, const std::string& path, const std::string& text)
{
    return { { "domain", domain }, { "path", path }, { "text", text } };
}

std::set<std::string> listed_paths(const fs::path& folder)
{
    std::set<std::string> paths;
    auto opened = backup::format::OpenedBackup::open(folder, qt::test_sessions());
    if (!opened) {
        ADD_FAILURE() << opened.error().text();
        return paths;
    }
    auto page = backup::files::list_backup_files(*opened, "", 0);
    if (!page) {
        ADD_FAILURE() << page.error().text();
        return paths;
    }
    for (const auto& entry : page->files)
        paths.insert(
            entry.domain + "/" + entry.relative_path + "=" + std::to_string(entry.size_bytes.value_or(0)));
    return paths;
}

} // namespace

TEST(RealEngine, BacksUpThenBacksUpAgainIncrementally)
{
    nlohmann::json files = { file("HomeDomain", "Library/Notes/a.txt", "first"),
        file("HomeDomain", "Library/Notes/b.txt", "second"),
        { { "domain", "CameraRollDomain" }, { "path", "Media/DCIM/IMG_0001.MOV" }, { "size", 3000000 } } };
    // The engine prints its own figure ("[===]  45% Finished") once the files
    // of one upload message are in: one message a file, a second a file, so
    // that the figure stands for the last two seconds of the transfer, across
    // the poller's one-second looks. (With the three files in one message the
    // figure came just before the engine's end, and a look between the two
    // was luck: about one run in twenty saw none.)
    RealBackup backup(
        { { "files", files }, { "file_delay", 1.0 }, { "files_per_upload", 1 }, { "block_size", 65536 } });
    auto started = backup.start();
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(*started, "backup started");

    auto events = backup.log.wait_for_final(60s);
    auto done = final_event(events);
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["statusMessage"], "Backup completed") << done.dump();
    EXPECT_TRUE(done["error"].is_null()) << done.dump();
    fs::path device_folder = backup.target / backup.udid;
    EXPECT_EQ(done["backupPath"], device_folder.string());
    auto progress = progress_of(events);
    ASSERT_GE(progress.size(), 2u);
    // The engine's own figure ("[===]  45% Finished") drives the running events.
    bool engine_figure = false;
    for (std::size_t i = 0; i + 1 < progress.size(); ++i)
        engine_figure |= progress[i]["phase"] == "transferring" && !progress[i]["isEstimated"].get<bool>();
    EXPECT_TRUE(engine_figure);

    auto locations = backup::catalog::read_backup_locations();
    EXPECT_NE(std::find(locations.begin(), locations.end(), fs::canonical(device_folder)), locations.end());
    EXPECT_EQ(listed_paths(device_folder),
        (std::set<std::string> { "CameraRollDomain/Media/DCIM/IMG_0001.MOV=3000000",
            "HomeDomain/Library/Notes/a.txt=5", "HomeDomain/Library/Notes/b.txt=6" }));

    // The second run: one file changed, one copied from known content, one gone.
    files = { file("HomeDomain", "Library/Notes/a.txt", "first, edited"),
        file("HomeDomain", "Library/Notes/copy.txt", "second"), files[2] };
    backup.set_service({ { "files", files }, { "file_delay", 0 } });
    backup.sim.sim().clear_log();
    EventLog again;
    started = start_backup_of(again.app(), backup.target.string(), backup.udid, backup.environment);
    ASSERT_TRUE(started) << started.error().text();
    done = final_event(again.wait_for_final(60s));
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["statusMessage"], "Backup completed") << done.dump();
    auto steps = backup.device_events();
    for (const char* step : { "copied", "removed", "moved" })
        EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
    EXPECT_EQ(listed_paths(device_folder),
        (std::set<std::string> { "CameraRollDomain/Media/DCIM/IMG_0001.MOV=3000000",
            "HomeDomain/Library/Notes/a.txt=13", "HomeDomain/Library/Notes/copy.txt=6" }));
    clear_job_slot(again.app()->services().direct_backup());
}

TEST(RealEngine, CancelStopsTheEngineMidTransfer)
{
    // One long stream: the engine notices its stop flag after a file's data
    // and reads one more block before it answers; in the last file of a stream
    // no block follows and it sits out its 30 s read, so the stop must fall
    // well inside a stream.
    RealBackup backup({ { "generated", { { "count", 400 }, { "size", 20000 } } }, { "file_delay", 0.05 },
        { "files_per_upload", 400 } });
    ASSERT_TRUE(backup.start());
    ASSERT_TRUE(wait_for_transfer(backup.log));
    auto engine = [&] {
        auto guard = backup.state().slot.mutex.lock();
        return backup.state().slot.job->engine;
    }();
    auto cancelled_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(cancel_direct_backup(backup.state()));
    auto done = final_event(backup.log.wait_for_final(10s));
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["statusMessage"], "Backup cancelled");
    EXPECT_EQ(done["error"], "USER_CANCELLED");
    EXPECT_FALSE(engine->is_running());
    // It ended on its own ("Exiting..."), before the kill that comes at 3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, cancel_kill_after);
}

TEST(RealEngine, EndsEachDeviceFailureWithItsOutcome)
{
    struct Case {
        const char* name;
        nlohmann::json service;
        std::string error;
        std::string message = "Backup failed";
    };
    const Case cases[] = {
        { "ProtocolRefused", { { "hello_error", 1 } },
            "KQZ::DEVICE_PROTOCOL_FAILED::Could not perform backup protocol version exchange, error code "
            "-8" },
        { "NoSpaceOnTheComputer", { { "error_code", 105 } }, "KQZ::DISK_SPACE_INSUFFICIENT::ErrorCode 105" },
        // The engine checks the snapshot itself and says "Backup Failed (Error
        // Code 0)." with status 0; the waiter's own look names the state.
        { "SnapshotNotFinished", { { "snapshot_state", "uploading" } },
            "KQZ::BACKUP_SNAPSHOT_INCOMPLETE::SnapshotState=uploading", "Backup incomplete" },
        { "DetachedMidTransfer",
            { { "generated", { { "count", 30 } } }, { "files_per_upload", 5 },
                { "disconnect_after_files", 10 } },
            "ERROR: Could not receive from mobilebackup2 (-256)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RealBackup backup(c.service);
        auto started = backup.start();
        ASSERT_TRUE(started) << started.error().text();
        auto done = final_event(backup.log.wait_for_final(60s));
        ASSERT_FALSE(done.is_null());
        EXPECT_EQ(done["statusMessage"], c.message) << done.dump();
        EXPECT_EQ(done["error"], c.error) << done.dump();
        EXPECT_EQ(done["percent"], 0.0);
        EXPECT_TRUE(done["backupPath"].is_null());
    }
}

TEST(RealEngine, AnUnplugInTheMiddleOfAFileStreamEndsTheJobAsALostDevice)
{
    // Debian's engine waits for the next file's name for ever on the ended
    // connection; the product sees the device leave usbmuxd's list.
    RealBackup backup({ { "generated", { { "count", 40 }, { "size", 20000 } } }, { "files_per_upload", 10 },
        { "disconnect_mid_stream", 15 } });
    ASSERT_TRUE(backup.start());
    auto engine = [&] {
        auto guard = backup.state().slot.mutex.lock();
        return backup.state().slot.job->engine;
    }();
    auto gone = backup.sim.sim().wait_log({ { "service", backup_service }, { "event", "disconnect" } });
    ASSERT_FALSE(gone.empty());
    // The grace and the kill after the stop come from the job clock, five
    // times faster here: about 2 s in all.
    auto done = final_event(backup.log.wait_for_final(20s));
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["statusMessage"], "Backup failed");
    EXPECT_EQ(done["error"], "KQZ::DEVICE_UNREACHABLE::device disconnected");
    EXPECT_TRUE(done["backupPath"].is_null());
    EXPECT_FALSE(engine->is_running());
    EXPECT_EQ(active_backup_target_dir(backup.state()), std::nullopt);
    fs::path device_folder = backup.target / backup.udid;
    auto locations = backup::catalog::read_backup_locations();
    EXPECT_EQ(
        std::find(locations.begin(), locations.end(), fs::weakly_canonical(device_folder)), locations.end());
}

TEST(RealEngine, WatchdogStopsTheEngineWhenTheVolumeFills)
{
    // The device wants room for 2 TiB, more than this computer has: only the
    // shim's figure lets the backup start, and the product watches the real one.
    RealBackup backup({ { "generated", { { "count", 400 }, { "size", 20000 } } }, { "file_delay", 0.05 },
        { "files_per_upload", 20 }, { "required_bytes", std::uint64_t(1) << 41 } });
    ASSERT_TRUE(backup.start());
    ASSERT_TRUE(wait_for_transfer(backup.log));
    backup.free_bytes->store(watchdog_free_bytes - 1);
    auto done = final_event(backup.log.wait_for_final(10s));
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["statusMessage"], "Backup stopped for safety");
    EXPECT_EQ(done["error"], "KQZ::DISK_SPACE_INSUFFICIENT::watchdog: free=200.0 MB");
    auto free_space = backup.sim.sim().wait_log({ { "service", backup_service }, { "event", "free_space" } });
    EXPECT_GE(free_space[0]["bytes"].get<std::uint64_t>(), std::uint64_t(1) << 41);
}

TEST(RealEngine, AdoptsAnEngineLeftRunning)
{
    RealBackup backup({ { "generated", { { "count", 40 }, { "size", 1000 } } }, { "file_delay", 0.05 },
        { "files_per_upload", 10 } });
    fs::path own_target = backup.target;
    fs::create_directories(own_target);
    auto child = QZ_MUST(platform::start_child(platform::ChildCommand {
        .program = engine_path, .args = { "-u", backup.udid, "backup", own_target.string() } }));
    ASSERT_TRUE(read_until(child.stdout_pipe.get(), "Receiving files", 20s));

    auto attached = backup.start();
    ASSERT_TRUE(attached) << attached.error().text();
    EXPECT_EQ(*attached, "attached to running backup");
    EXPECT_EQ(active_backup_target_dir(backup.state()), own_target.string());

    auto done = final_event(backup.log.wait_for_final(60s));
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["statusMessage"], "Backup completed") << done.dump();
    EXPECT_EQ(done["backupPath"], (own_target / backup.udid).string());
    auto exit = QZ_MUST(child.process->wait_child());
    EXPECT_TRUE(exit.succeeded());
}
