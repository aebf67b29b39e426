// Whole direct backups: the driver, its threads and their events, with the
// stand-in engine for Debian's idevicebackup2 and the simulated device for
// pairing and the device's disk usage.
#include "backup/catalog/backup_locations.h"
#include "backup/direct/active_backup_status.h"
#include "backup/direct/backup_driver.h"
#include "backup/direct/direct_backup_job.h"
#include "backup/direct/disk_space_rule.h"
#include "backup/direct/progress_poller.h"
#include "core/byte_counts.h"
#include "details_test_support.h"
#include "direct_test_support.h"
#include "platform/helper_tools.h"
#include "platform/process.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::backup::direct;
using namespace quarnel::direct_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace qt = quarnel::testing;

namespace {

// A simulated device with the default disk usage (113,254,576,128 bytes of
// capacity, 51,234,567,890 available), a stand-in engine and a fast clock.
struct Backup {
    // Members are initialised in the order they are declared, not as listed here: udid exists
    // before the device spec reads it, and the engine before make_environment is given it. Moving
    // a declaration can make one of these read an object that is not built yet.
    explicit Backup(const nlohmann::json& scenario, nlohmann::json device = nlohmann::json::object())
        : sim(qt::sim_devices({ qt::device_spec(udid, std::move(device)) }))
        , engine(sim.home().root() / "tool", scenario)
        , test(make_environment(engine))
    {
        // The slot is reached through log, the last member built, so the constructor body is the
        // first place where it can be emptied. A job still held there would otherwise count as
        // already running when the test starts its own.
        clear_job_slot(state());
    }
    // The body of a destructor runs before the members go, so the slot is emptied while the log,
    // the environment and the home folder the job refers to still exist.
    ~Backup() { clear_job_slot(state()); }

    DirectBackupState& state() { return log.app()->services().direct_backup(); }

    // An empty folder stands for the default target, so an empty path cannot be tried through this
    // helper. The environment is read at the call, which lets a test swap test.environment after
    // construction and before the start.
    Result<std::string> start(const std::optional<std::string>& device, std::string folder = {})
    {
        return start_backup_of(
            log.app(), folder.empty() ? target.string() : folder, device, test.environment);
    }

    // Order matters from here on: sim lists a device with this udid, target and engine are placed
    // under sim's home, and test is made from engine.
    std::string udid = unique_udid();
    qt::SimHome sim;
    fs::path target = sim.home().root() / "target";
    StandinEngine engine;
    TestEnvironment test;
    EventLog log;
};

// Gives the last progress payload only if it is marked finished, else a JSON null. The null lets a
// caller assert that the job really ended before it looks at single fields.
nlohmann::ordered_json final_event(const std::vector<Event>& events)
{
    auto progress = progress_of(events);
    if (progress.empty() || !progress.back()["isFinished"].get<bool>()) return nullptr;
    return progress.back();
}

// Whether an event's status message begins with `message`.
bool has_status(const std::vector<Event>& events, const std::string& message)
{
    // A prefix is enough because the engine's line goes on with a path and an error text that the
    // tests do not want to depend on.
    for (const auto& payload : progress_of(events))
        if (payload["statusMessage"].get<std::string>().starts_with(message)) return true;
    return false;
}

} // namespace

TEST(DirectBackup, BacksUpVerifiesAndRegisters)
{
    // Eight files of 1 MiB each (1 << 20 is 1,048,576 bytes). The file count comes back below,
    // where five further files bring filesTransferred to 13.
    Backup backup(nlohmann::json {
        { "scenario", "success" }, { "step", 0.08 }, { "files", 8 }, { "file_bytes", 1 << 20 } });
    auto started = backup.start(backup.udid);
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(*started, "backup started");
    // Read straight after the start, while the job holds the slot. The same call gives nothing
    // once the final event has been seen, which is checked further down.
    EXPECT_EQ(active_backup_target_dir(backup.state()), backup.target.string());

    auto events = backup.log.wait_for_final();
    auto progress = progress_of(events);
    // Three is the least that can hold an indexing event, a transferring event and the final one.
    // As an ASSERT it also protects the loop bound, since size() - 1 on an empty list would wrap
    // only if the + 1 form below were changed.
    ASSERT_GE(progress.size(), 3u);
    float last = 0;
    bool indexing = false, transferring = false;
    // Stops one short of the end, because the final event has other rules and is compared as a
    // whole later. Among the running events the percent may stand still but never fall; last
    // carries the previous figure from one event to the next.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        const auto& running = progress[i];
        SCOPED_TRACE(running.dump());
        EXPECT_FALSE(running["isFinished"].get<bool>());
        EXPECT_TRUE(running["error"].is_null());
        float percent = running["percent"].get<float>();
        EXPECT_GE(percent, last);
        last = percent;
        // Phase name and step number have to agree within one event. Seeing the pair once is
        // enough, so events that show something else in between do no harm.
        indexing |= running["phase"] == "indexing" && running["phaseStep"] == 1;
        transferring |= running["phase"] == "transferring" && running["phaseStep"] == 2;
    }
    EXPECT_TRUE(indexing);
    EXPECT_TRUE(transferring);
    // The last running figure has to be above 2, so a job that sits near zero and then jumps to
    // the final 100 does not pass.
    EXPECT_GT(last, 2.0f);

    auto done = final_event(events);
    fs::path device_folder = backup.target / backup.udid;
    // Info.plist, Status.plist, Manifest.plist, Manifest.db, the marker and the eight files.
    EXPECT_EQ(done["filesTransferred"], 13);
    // The byte total itself is not fixed by this test, so the formatted text is checked against
    // the number sent in the same event.
    EXPECT_EQ(done["transferredFormatted"], core::format_size(done["bytesTransferred"].get<std::uint64_t>()));
    // With the three counts checked, they are taken out so that the rest can be compared as one
    // text. Comparing dumps of ordered JSON fixes the order of the fields as well, and shows a
    // field that is missing instead of null.
    for (const char* count : { "filesTransferred", "bytesTransferred", "transferredFormatted" })
        done.erase(count);
    EXPECT_EQ(done.dump(),
        nlohmann::ordered_json(
            { { "percent", 100.0 }, { "statusMessage", "Backup completed" }, { "isFinished", true },
                { "error", nullptr }, { "backupPath", device_folder.string() }, { "speedFormatted", nullptr },
                { "etaFormatted", "0 sn" }, { "phase", "finishing" }, { "phaseStep", 3 },
                { "isEstimated", false }, { "statusCode", nullptr }, { "speedBytesPerSec", nullptr },
                { "etaSeconds", nullptr } })
            .dump());

    // What gets registered is the folder named after the device, not the target above it. It is
    // looked up in canonical form, so a symbolic link in the temporary path makes no difference to
    // the comparison.
    auto locations = backup::catalog::read_backup_locations();
    EXPECT_NE(std::find(locations.begin(), locations.end(), fs::canonical(device_folder)), locations.end());
    EXPECT_FALSE(active_backup_target_dir(backup.state()));
    EXPECT_TRUE(fs::exists(backup.target / ".metadata_never_index"));
    EXPECT_TRUE(fs::exists(device_folder / ".metadata_never_index"));

    // The engine ran with the driver's command line and the shim in its environment.
    auto invocation = backup.engine.invocation();
    // The engine is handed the target folder, while backupPath and the registered location name
    // the udid folder below it. Mixing the two up would look for the backup one level too high or
    // too deep.
    EXPECT_EQ(invocation["argv"], nlohmann::json({ "-u", backup.udid, "backup", backup.target.string() }));
    auto shim = resolve_statvfs_shim();
    ASSERT_TRUE(shim);
    EXPECT_EQ(invocation["ld_preload"], shim->string());
}

// error is an owned string because one row is put together with the udid, while the other texts
// are literals that live as long as the program. with_udid false starts the backup with no device
// named.
struct FailureCase {
    const char* scenario;
    bool with_udid;
    const char* message;
    std::string error;
};

// A function and not a constant, because one expected text contains the test's own udid. It is
// also called with an empty udid when the suite is set up, just for the row count and the scenario
// names, so the number and order of rows must not depend on the argument.
std::vector<FailureCase> failure_cases(const std::string& udid)
{
    return {
        { "lockdown", true, "Backup failed",
            "KQZ::DEVICE_UNREACHABLE::ERROR: Could not connect to lockdownd, error code -3" },
        { "no_device", true, "Backup failed",
            "KQZ::DEVICE_UNREACHABLE::No device found with udid " + udid + "." },
        { "no_space", true, "Backup failed", "KQZ::DISK_SPACE_INSUFFICIENT::ErrorCode 105" },
        { "protocol", true, "Backup failed",
            "KQZ::DEVICE_PROTOCOL_FAILED::Could not perform backup protocol version exchange, error code "
            "-1" },
        { "silent", false, "Backup failed",
            "KQZ::BACKUP_STOPPED_UNEXPECTEDLY::idevicebackup2 exited without output" },
        { "incomplete", true, "Backup incomplete",
            "KQZ::BACKUP_SNAPSHOT_INCOMPLETE::SnapshotState=uploading" },
    };
}

// One test per failure, each with its own device, so that they run side by side.
class EndsEachFailure : public ::testing::TestWithParam<std::size_t> { };

TEST_P(EndsEachFailure, WithItsOutcome)
{
    const std::string udid = unique_udid();
    // Copied by value: the vector is a temporary that is gone at the end of this statement, and a
    // reference from at() would be left dangling.
    const FailureCase c = failure_cases(udid).at(GetParam());
    qt::SimHome sim(qt::sim_devices({ qt::device_spec(udid) }));
    SCOPED_TRACE(c.scenario);
    StandinEngine engine(
        sim.home().root() / c.scenario, { { "scenario", c.scenario }, { "step", 0.02 }, { "files", 2 } });
    auto test = make_environment(engine);
    EventLog log;
    fs::path target = sim.home().root() / (std::string(c.scenario) + "-target");
    // An empty optional takes the path without a device, which the "silent" row uses to check the
    // shorter command line further down.
    std::optional<std::string> device = c.with_udid ? std::optional(udid) : std::nullopt;
    auto started = start_backup_of(log.app(), target.string(), device, test.environment);
    ASSERT_TRUE(started) << started.error().text();
    auto done = final_event(log.wait_for_final());
    // Emptied before the assertions, since a failed ASSERT returns at once and this test has no
    // fixture object whose destructor would do it.
    clear_job_slot(log.app()->services().direct_backup());
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["statusMessage"], c.message);
    EXPECT_EQ(done["error"], c.error);
    // A failed job reports percent 0 and no phase, whatever its running events had reached before,
    // and it offers no backup path, the "incomplete" row included.
    EXPECT_EQ(done["percent"], 0.0);
    EXPECT_TRUE(done["phase"].is_null());
    EXPECT_TRUE(done["backupPath"].is_null());
    if (!c.with_udid) {
        // Without a device: no "-u", no "-n", and only the target folder gets the marker.
        EXPECT_EQ(engine.invocation()["argv"], nlohmann::json({ "backup", target.string() }));
        EXPECT_TRUE(fs::exists(target / ".metadata_never_index"));
    }
}

// The upper bound is the size of the table itself, so a new row becomes a new test without a
// change here. The scenario is used as the test's name, so it has to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(DirectBackup, EndsEachFailure,
    ::testing::Range(std::size_t { 0 }, failure_cases("").size()),
    [](const ::testing::TestParamInfo<std::size_t>& info) {
        return failure_cases("").at(info.param).scenario;
    });

// The stop for lack of space must win over an error that is already recorded. Without that rule
// the job would end with the "Could not remove" text as its reason, although the engine went on
// working after it.
TEST(DirectBackup, WatchdogStopsTheEngineAfterAHarmlessLine)
{
    Backup backup(nlohmann::json { { "scenario", "slow" }, { "step", 0.01 } });
    // The job runs on its own threads after this returns, so the test can follow its events and
    // change the free space under it.
    ASSERT_TRUE(backup.start(backup.udid));
    // The engine's harmless "Could not remove ..." line is recorded as its error first.
    auto seen = backup.log.wait_until(
        [](const std::vector<Event>& events) { return has_status(events, "Could not remove"); }, 10s);
    ASSERT_TRUE(has_status(seen, "Could not remove"));
    // One byte under the limit is enough to trigger the stop. The message rounds the figure, which
    // is why it still reads 200.0 MB. The value is changed only after the harmless line has been
    // seen, or the order this test is about would not be certain.
    backup.test.free_bytes->store(watchdog_free_bytes - 1);

    auto done = final_event(backup.log.wait_for_final());
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["statusMessage"], "Backup stopped for safety");
    EXPECT_EQ(done["error"], "KQZ::DISK_SPACE_INSUFFICIENT::watchdog: free=200.0 MB");
    // A single line means that the engine was asked to stop once, by SIGTERM, and was not sent the
    // signal again while it was leaving.
    EXPECT_EQ(backup.engine.signals(), "SIGTERM\n");
}

// Same set-up as the watchdog test, but the stop comes from the user. The outcome has to be a
// cancel and not a failure that quotes the line recorded earlier.
TEST(DirectBackup, UserCancelIsACancelAfterAHarmlessLine)
{
    Backup backup(nlohmann::json { { "scenario", "slow" }, { "step", 0.01 } });
    ASSERT_TRUE(backup.start(backup.udid));
    backup.log.wait_until(
        [](const std::vector<Event>& events) { return has_status(events, "Could not remove"); }, 10s);
    // The cancel is given the clock of the job's own environment, so that its waiting is measured
    // by the same fast time as the job's.
    ASSERT_TRUE(cancel_direct_backup(backup.state(), backup.test.environment->clock));
    auto done = final_event(backup.log.wait_for_final());
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["statusMessage"], "Backup cancelled");
    // This error is a bare word without the KQZ prefix and detail that the failures carry, so a
    // reader of the field must expect both forms.
    EXPECT_EQ(done["error"], "USER_CANCELLED");
}

// The start finds a matching engine that runs already and follows it instead of launching another.
// The scenario given to Backup is therefore never played, and the missing invocation.json at the
// end proves it.
TEST(DirectBackup, AdoptsAnEngineLeftRunningAndWatchesItsFolder)
{
    Backup backup(nlohmann::json { { "scenario", "success" } });
    auto orphan = orphan_engine(backup.sim.home().root());
    // Written another way, the same folder.
    fs::path own_target = backup.target / ".";
    // The engine's command line holds the path ending in "/.", the start below is given it
    // without. The two match only if the folders are compared and not their spelling.
    auto child = QZ_MUST(start_outside_job(orphan, backup.udid, own_target));

    auto attached = backup.start(backup.udid);
    ASSERT_TRUE(attached) << attached.error().text();
    EXPECT_EQ(*attached, "attached to running backup");
    // The slot reports the folder as this start spelled it, not as the adopted engine's command
    // line did.
    EXPECT_EQ(active_backup_target_dir(backup.state()), backup.target.string());
    // Remembered so that the second start can be shown to keep the job that is there: a new job
    // would bring a new generation, although the answer text would be the same.
    auto generation = current_generation(backup.state());
    auto running = backup.log.wait_until(
        [](const std::vector<Event>& events) { return !progress_of(events).empty(); }, 10s);
    ASSERT_FALSE(progress_of(running).empty());
    auto first = progress_of(running).front();
    // Progress of an adopted engine is marked as estimated, unlike the final event of a backup the
    // driver launched itself, which carries false. Two status codes are accepted for the first
    // event, so the test does not depend on which state is found first.
    EXPECT_TRUE(first["isEstimated"].get<bool>());
    EXPECT_TRUE(first["statusCode"] == "indexing" || first["statusCode"] == "resumed") << first.dump();

    // The same engine again: nothing new.
    EXPECT_EQ(backup.start(backup.udid).value_or(""), "attached to running backup");
    EXPECT_EQ(current_generation(backup.state()), generation);

    // Until this call the adopted engine keeps running, so the second start above is sure to meet
    // it alive.
    orphan.finish();
    auto done = final_event(backup.log.wait_for_final());
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["statusMessage"], "Backup completed");
    EXPECT_EQ(done["backupPath"], (backup.target / backup.udid).string());
    // The test started this process and so is the one to collect it. Its success shows that the
    // driver let the engine finish by itself and did not stop it.
    EXPECT_TRUE(QZ_MUST(child.process->wait_child()).succeeded());
    // No engine of our own was started.
    EXPECT_FALSE(fs::exists(backup.engine.dir() / "invocation.json"));
}

// Another home's engine of the same device into the same folder, listed
// before this user's own (started first, and put at the top of the listing
// whatever /proc's order): the start still finds its own and adopts it,
// leaving the other one alone.
TEST(DirectBackup, AdoptsItsOwnEngineBehindAnotherHomesListedFirst)
{
    Backup backup(nlohmann::json { { "scenario", "success" } });
    // The decoy gets a tool folder of its own, apart from both other engines, and is started
    // first. Device and folder are the same as the real one's; HOME is the single difference the
    // start can go by.
    StandinEngine decoy(
        backup.sim.home().root() / "decoy-tool", { { "scenario", "orphan" }, { "step", 0.01 } });
    auto decoy_child = QZ_MUST(start_outside_job(decoy, backup.udid, backup.target,
        { { "HOME", (backup.sim.home().root() / "other-home").string() } }));
    auto orphan = orphan_engine(backup.sim.home().root());
    auto own_child = QZ_MUST(start_outside_job(orphan, backup.udid, backup.target));

    // A copy, so that only the process listing is replaced and the rest, such as the clock and the
    // free space, stays as the fixture made it.
    auto environment = std::make_shared<BackupEnvironment>(*backup.test.environment);
    int decoy_pid = decoy_child.process->pid();
    // The capture copies the old function before the new one is assigned. Calling
    // environment->list_processes from inside would call this lambda again without end. The return
    // type is spelled out because QZ_TRY may leave with an error.
    environment->list_processes = [decoy_pid, system = environment->list_processes]() -> Result<std::string> {
        std::string listing = QZ_TRY(system());
        // Moves the decoy's line to the top and keeps the order of the others. With decoy 42, the
        // lines "41 a", "42 b", "43 c" become "42 b", "41 a", "43 c".
        std::string first, rest;
        std::string_view lines = listing;
        while (!lines.empty()) {
            // A last line without a newline gives npos: substr then takes all that is left, and
            // the next step removes all of it, which ends the loop. The space after the pid in the
            // comparison keeps 42 from matching 421.
            auto end = lines.find('\n');
            std::string line(lines.substr(0, end));
            lines.remove_prefix(end == lines.npos ? lines.size() : end + 1);
            (line.starts_with(std::to_string(decoy_pid) + " ") ? first : rest) += line + "\n";
        }
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void. If the decoy were missing, the test would pass without having tried the
        // order it is about.
        EXPECT_FALSE(first.empty()) << "the decoy is not in the listing";
        return first + rest;
    };
    // Has to come before the start, which reads the environment at that moment.
    backup.test.environment = environment;

    auto attached = backup.start(backup.udid);
    ASSERT_TRUE(attached) << attached.error().text();
    EXPECT_EQ(*attached, "attached to running backup");
    // Only the user's own engine is told to finish. As the decoy still runs, a completion can come
    // only from following the right process.
    orphan.finish();
    auto done = final_event(backup.log.wait_for_final());
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["statusMessage"], "Backup completed");
    EXPECT_TRUE(QZ_MUST(own_child.process->wait_child()).succeeded());
    EXPECT_FALSE(fs::exists(backup.engine.dir() / "invocation.json"));
    // The other home's engine was neither watched nor stopped.
    EXPECT_TRUE(decoy_child.process->is_running());
    // Released after the check that it is still running; wait_child would otherwise wait for an
    // engine that nobody has told to end.
    decoy.finish();
    EXPECT_TRUE(QZ_MUST(decoy_child.process->wait_child()).succeeded());
}

// An engine of the same device that is not this backup (another folder, or
// another home's run) is left alone: the start runs its own engine and
// reports its own outcome.
TEST(DirectBackup, LeavesAnotherBackupsEngineAlone)
{
    // Each row changes one thing, either folder or home, so each shows that this one difference is
    // enough to keep the engine from being adopted.
    struct Case {
        const char* name;
        bool other_folder;
        bool other_home;
    };
    const Case cases[] = {
        { "OtherFolder", true, false },
        { "OtherHome", false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so that neither the events nor an invocation.json of the
        // previous row can satisfy the checks.
        Backup backup(nlohmann::json { { "scenario", "success" } });
        auto orphan = orphan_engine(backup.sim.home().root());
        fs::path orphan_target = c.other_folder ? backup.sim.home().root() / "elsewhere" : backup.target;
        std::vector<std::pair<std::string, std::string>> env;
        if (c.other_home) env.emplace_back("HOME", (backup.sim.home().root() / "other-home").string());
        auto child = QZ_MUST(start_outside_job(orphan, backup.udid, orphan_target, env));

        auto started = backup.start(backup.udid);
        ASSERT_TRUE(started) << started.error().text();
        EXPECT_NE(*started, "attached to running backup");
        auto done = final_event(backup.log.wait_for_final());
        ASSERT_FALSE(done.is_null());
        EXPECT_EQ(done["statusMessage"], "Backup completed");
        // The reverse of the adoption tests: here the file has to exist, because the driver had to
        // launch its own engine while the other one kept running.
        EXPECT_TRUE(fs::exists(backup.engine.dir() / "invocation.json"));
        // The other engine was neither watched nor stopped.
        EXPECT_TRUE(child.process->is_running());
        orphan.finish();
        EXPECT_TRUE(QZ_MUST(child.process->wait_child()).succeeded());
    }
}

TEST(DirectBackup, TellsThePageWhilePairing)
{
    // Debian's idevicepair against a device that shows its trust dialog.
    Backup backup(nlohmann::json { { "scenario", "success" } },
        { { "paired", false }, { "pair_behavior", "pending" } });
    // The start itself is what pairs, so the refusal comes back as its result and no job or
    // progress event follows.
    auto refused = backup.start(backup.udid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "KQZ::TRUST_PENDING::");
    auto events = backup.log.events();
    // Exactly two, in this order. The second, with pending false, is sent although pairing failed;
    // without it the page would go on showing that it waits for the device.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "direct-backup-pairing");
    EXPECT_EQ(events[0].payload.dump(),
        nlohmann::ordered_json({ { "udid", backup.udid }, { "pending", true } }).dump());
    EXPECT_EQ(events[1].name, "direct-backup-pairing");
    EXPECT_EQ(events[1].payload.dump(),
        nlohmann::ordered_json({ { "udid", backup.udid }, { "pending", false } }).dump());
    EXPECT_FALSE(fs::exists(backup.engine.dir() / "invocation.json"));
}

// Each row stops at a different check on the way to the engine. The two checks after the loop
// cover all rows together: none launched the engine and none left a job in the slot.
TEST(DirectBackup, RefusesBeforeTheEngine)
{
    Backup backup(nlohmann::json { { "scenario", "success" } });
    struct Case {
        const char* name;
        std::function<Result<std::string>()> start;
        std::string error;
    };
    // Each variant copies the environment and replaces one function, so a row fails for that
    // reason alone and the other rows keep the working one.
    auto no_engine = std::make_shared<BackupEnvironment>(*backup.test.environment);
    no_engine->locate_engine = [] { return platform::require_helper_tool("no-such-engine"); };
    auto no_space_figure = std::make_shared<BackupEnvironment>(*backup.test.environment);
    // An empty figure means that the free space could not be found out, which is refused with a
    // code of its own and not treated as zero or as enough.
    no_space_figure->free_space = [](const fs::path&) { return std::optional<platform::DiskSpace>(); };
    const Case cases[] = {
        { "StartInProgress",
            [&] {
                // held stays alive until the value of the return expression is made, so the start
                // runs while starts are blocked. It has to be refused at once; waiting for the
                // hold would never end, as the same thread owns it.
                auto held = hold_backup_starts(backup.state());
                return backup.start(backup.udid);
            },
            "KQZ::BACKUP_ALREADY_RUNNING::start in progress" },
        { "RelativeTarget", [&] { return backup.start(backup.udid, "-rf"); },
            "KQZ::BACKUP_TARGET_CREATE_FAILED::not an absolute path: -rf" },
        { "NotADeviceUdid", [&] { return backup.start("../x"); },
            "KQZ::PAIRING_FAILED::invalid device identifier" },
        { "EngineMissing",
            [&] {
                // The expected text holds two codes: the one for the missing engine in front, and
                // behind it the whole error of the tool lookup as its detail.
                return start_backup_of(backup.log.app(), backup.target.string(), std::nullopt, no_engine);
            },
            "KQZ::BACKUP_ENGINE_MISSING::KQZ::HELPER_TOOL_MISSING::no-such-engine" },
        { "SpaceUnknown",
            [&] {
                return start_backup_of(
                    backup.log.app(), backup.target.string(), backup.udid, no_space_figure);
            },
            "KQZ::DISK_SPACE_UNKNOWN::" + backup.target.string() },
        { "TooLittleSpace",
            [&] {
                // The device uses 113,254,576,128 - 51,234,567,890 = 62,020,008,238 bytes; half of
                // that is 31,010,004,119, or 28.88 GB, against 1 GB free. The lowered figure stays
                // in place, so this row has to remain the last.
                backup.test.free_bytes->store(std::uint64_t(1) << 30);
                return backup.start(backup.udid);
            },
            "KQZ::DISK_SPACE_INSUFFICIENT::free=1.00 GB; required=28.88 GB" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.start();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
    }
    EXPECT_FALSE(fs::exists(backup.engine.dir() / "invocation.json"));
    EXPECT_FALSE(active_backup_target_dir(backup.state()));
}

TEST(DiskSpaceRule, RequiresHalfTheDeviceLessWhatIsThere)
{
    struct Case {
        const char* name;
        std::optional<std::uint64_t> used;
        std::uint64_t existing;
        std::uint64_t required;
    };
    // Half of the used bytes less what exists, never under 2 GiB: 100 GB used and 10 GB there
    // gives 50 - 10 = 40 GB. "Floor" comes to 2,147,483,647, one byte under the minimum. In the
    // last row the half (5 GB) is smaller than the 20 GB there, and the unsigned subtraction must
    // not wrap to a huge number.
    const Case cases[] = {
        { "Example", 100000000000, 10000000000, 40000000000 },
        { "Unknown", {}, 0, 2147483648 },
        { "Floor", 4294967296, 1, 2147483648 },
        { "MoreThereThanNeeded", 10000000000, 20000000000, 2147483648 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(required_free_space(c.used, c.existing), c.required);
    }
    using Values = device::transport::LockdownValueMap;
    // Capacity less available: 128 GB - 28 GB = 100 GB. The values arrive as text and are parsed
    // on the way.
    EXPECT_EQ(disk_usage_from_values(Values {
                  { "TotalDataCapacity", "128000000000" }, { "TotalDataAvailable", "28000000000" } }),
        100000000000u);
    // A missing available figure counts as zero, so the whole capacity is taken as used, and a
    // leading plus sign is accepted.
    EXPECT_EQ(disk_usage_from_values(Values { { "TotalDataCapacity", "+5000" } }), 5000u);
    // A usage of 5000 - 5000 = 0 is reported as unknown and not as zero. The two checks after it
    // get the same answer for a missing capacity and for digits followed by other characters.
    EXPECT_EQ(
        disk_usage_from_values(Values { { "TotalDataCapacity", "5000" }, { "TotalDataAvailable", "5000" } }),
        std::nullopt);
    EXPECT_EQ(disk_usage_from_values(Values { { "TotalDataAvailable", "5000" } }), std::nullopt);
    EXPECT_EQ(disk_usage_from_values(Values { { "TotalDataCapacity", "12x" } }), std::nullopt);
}

TEST(DiskSpaceRule, ReadsTheDevicesUsageOverLockdown)
{
    std::string udid = unique_udid();
    qt::SimHome sim(qt::sim_devices({ qt::device_spec(udid) }));
    // Both calls expect 62,020,008,238 bytes. Without a udid the only simulated device is used; a
    // udid that is not attached gives no figure instead of another device's.
    EXPECT_EQ(device_disk_usage(udid), 113254576128u - 51234567890u);
    EXPECT_EQ(device_disk_usage(std::nullopt), 113254576128u - 51234567890u);
    EXPECT_EQ(device_disk_usage(unique_udid()), std::nullopt);
}

TEST(BackupEngine, DebiansEngineTakesEveryOptionTheDriverPasses)
{
    auto help = QZ_MUST(platform::run_process(
        platform::ChildCommand { .program = "/usr/bin/idevicebackup2", .args = { "--help" } }, 10s));
    // Both streams are joined, so it does not matter on which one the help is printed.
    std::string text = help.stdout_text + help.stderr_text;
    // The line break, two spaces and tab around "backup" match its entry in the list of commands;
    // the bare word would also be found in running text.
    for (const char* option :
        { "-u, --udid UDID", "-n, --network", "\n  backup\t", "[OPTIONS] CMD [CMDOPTIONS] DIRECTORY" })
        EXPECT_NE(text.find(option), std::string::npos) << option << "\n" << text;
}
