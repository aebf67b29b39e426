#include "backup/direct/backup_driver.h"

#include "backup/catalog/backup_locations.h"
#include "backup/direct/backup_dir_facts.h"
#include "backup/direct/completion_waiters.h"
#include "backup/direct/direct_backup_job.h"
#include "backup/direct/disk_space_rule.h"
#include "backup/direct/engine_output.h"
#include "backup/direct/orphan_engine.h"
#include "backup/direct/progress_poller.h"
#include "core/byte_counts.h"
#include "core/log.h"
#include "device/info/device_record.h"
#include "device/pairing/pairing.h"
#include "device/transport/usbmux_client.h"
#include "platform/files/paths.h"
#include "platform/identity.h"
#include "platform/paths.h"
#include "platform/process_handle.h"
#include "platform/sys_error.h"

#include <cerrno>
#include <future>
#include <sys/stat.h>

namespace quarnel::backup::direct {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view never_index_marker = ".metadata_never_index";

template<typename T> std::string present_or_absent(const std::optional<T>& value)
{
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

// An empty marker that keeps desktop indexers out of the backup; failures
// are ignored by every caller.
void write_never_index_marker(const fs::path& folder)
{
    // Written under a temporary name and renamed: a link or a FIFO planted
    // under the marker's name is replaced, never followed or waited on.
    (void)platform::write_file_atomically(
        folder / never_index_marker, "", 0644, platform::AtomicFile::Flush::No);
}

// The device's disk usage, asked over lockdown on a thread of its own while
// the driver lists processes, finds the engine and prepares the folder.
using DiskUsage = std::future<std::optional<std::uint64_t>>;

struct Request {
    const runtime::ApplicationHandle& app;
    DirectBackupState& state;
    device::pairing::PairedDeviceCache& pairing;
    const std::string& target_dir;
    const std::optional<std::string>& udid;
    const std::shared_ptr<const BackupEnvironment>& environment;
};

// An engine of an earlier run for this device: its pid, pinned by a process
// descriptor, and the folder its own command line names.
struct Orphan {
    std::shared_ptr<const platform::ProcessHandle> engine;
    std::string target_dir;
};

// This user's own engine for the device into the asked folder, wherever the
// listing puts it: an engine of another user or home may stand before it.
std::optional<Orphan> adoptable_engine(const Request& request, int pid)
{
    auto engine = platform::ProcessHandle::open(pid);
    if (!engine) return std::nullopt;
    // Read after the descriptor pins the process, so the command line is the
    // engine's and not that of a process that took its id since ps ran.
    FoundEngine found { .owner = platform::process_owner(pid),
        .home = platform::process_environment_value(pid, "HOME") };
    if (auto arguments = platform::process_arguments(pid))
        found.target_dir = engine_target_dir(*arguments, *request.udid, platform::process_working_dir(pid));
    auto home = platform::home_dir();
    if (!may_adopt_engine(
            found, platform::user_id(), home ? home->string() : std::string(), request.target_dir)) {
        log::info(log_target,
            "start_direct_backup: idevicebackup2 pid={} for udid={} is not this user's backup into {}; "
            "not adopting it",
            pid, *request.udid, request.target_dir);
        return std::nullopt;
    }
    if (!engine->is_running()) return std::nullopt;
    // The same folder as asked, kept as the page named it.
    return Orphan { std::make_shared<const platform::ProcessHandle>(std::move(*engine)), request.target_dir };
}

std::optional<Orphan> find_orphan(const Request& request)
{
    auto listing = request.environment->list_processes();
    if (!listing) return std::nullopt;
    for (int pid : find_orphan_engine_pids(*listing, *request.udid, platform::process_id()))
        if (auto orphan = adoptable_engine(request, pid)) return orphan;
    return std::nullopt;
}

// What a job's waiter and poller share.
struct JobThreadsInputs {
    std::string target_dir;
    std::shared_ptr<const platform::ProcessHandle> engine;
    std::shared_ptr<JobControl> control;
    std::uint64_t generation = 0;
    std::optional<std::uint64_t> estimate;
    fs::file_time_type started_at;
    std::shared_ptr<SharedEngineOutput> output; // started engines only
};

// Starts a job's two threads, the state's until they end: `waiter` for its
// engine and the progress poller.
void start_job_threads(
    const Request& request, void (*waiter)(WaiterInputs), PollerKind kind, const JobThreadsInputs& job)
{
    WaiterInputs waiting { .app = request.app,
        .state = request.state,
        .target_dir = job.target_dir,
        .udid = request.udid,
        .engine = job.engine,
        .control = job.control,
        .generation = job.generation,
        .output = job.output,
        .environment = request.environment,
        .started_at = job.started_at };
    PollerInputs polling { .kind = kind,
        .estimated_total = job.estimate,
        .target_dir = job.target_dir,
        .udid = request.udid,
        .app = request.app,
        .state = request.state,
        .control = job.control,
        .generation = job.generation,
        .output = job.output,
        .environment = request.environment };
    request.state.threads.start(
        [waiter, inputs = std::move(waiting)]() mutable { waiter(std::move(inputs)); });
    request.state.threads.start(
        [inputs = std::move(polling)]() mutable { run_progress_poller(std::move(inputs)); });
}

// Watches an engine left running: a new generation, the re-attach poller and
// the orphan waiter. Or nothing new when it is the recorded live job already.
Result<std::string> adopt_orphan(const Request& request, Orphan orphan, DiskUsage& usage)
{
    auto& state = request.state;
    auto& slot = state.slot;
    {
        auto guard = slot.mutex.lock();
        if (slot.job && slot.job->is_live()) {
            int recorded = slot.job->engine->pid();
            if (recorded == orphan.engine->pid()) {
                log::info(log_target,
                    "start_direct_backup: pid={} already tracked and monitored, no action needed", recorded);
                return std::string(attached_text);
            }
            log::warn(log_target,
                "start_direct_backup: refusing to start — a DIFFERENT job (pid={}) is already tracked while "
                "an "
                "orphan idevicebackup2 (pid={}) also exists for udid={}",
                recorded, orphan.engine->pid(), *request.udid);
            return fail(ErrorCode::BackupAlreadyRunning, "");
        }
    }
    log::warn(log_target,
        "start_direct_backup: found orphaned idevicebackup2 (pid={}) for udid={} not tracked by this process "
        "instance — adopting for monitoring instead of spawning a duplicate",
        orphan.engine->pid(), *request.udid);
    auto estimate = usage.get();
    auto control = std::make_shared<JobControl>();
    // Its earlier output is unknown: only a backup finished from now on is its.
    auto started_at = fs::file_time_type::clock::now();
    std::uint64_t generation;
    {
        auto guard = slot.mutex.lock();
        generation = register_job(state, guard,
            DirectBackupJob { .target_dir = orphan.target_dir,
                .udid = request.udid,
                .control = control,
                .engine = orphan.engine });
    }
    start_job_threads(request, adopt_orphan_backup_waiter, PollerKind::Adopted,
        JobThreadsInputs { .target_dir = orphan.target_dir,
            .engine = orphan.engine,
            .control = control,
            .generation = generation,
            .estimate = estimate,
            .started_at = started_at });
    return std::string(attached_text);
}

Result<void> pair_with_device(const Request& request, device::pairing::DeviceLink link)
{
    auto app = request.app;
    std::string udid = *request.udid;
    return device::pairing::ensure_paired(request.pairing, udid, link,
        [app, udid](bool pending) { emit_pairing_pending(*app, udid, pending); });
}

// The attachments usbmuxd lists for exactly this serial number; none when
// usbmuxd cannot be asked.
std::optional<std::vector<device::transport::UsbmuxDevice>> device_attachments(std::string_view udid)
{
    auto devices = device::transport::usbmux_list_devices();
    if (!devices) return std::nullopt;
    std::vector<device::transport::UsbmuxDevice> own;
    for (auto& device : *devices)
        if (device.serial_number == udid) own.push_back(std::move(device));
    return own;
}

Result<void> prepare_target(const std::string& target_dir)
{
    if (!platform::file_status(target_dir)) {
        if (auto made = platform::make_folders(target_dir); !made)
            return platform::fail_os(ErrorCode::BackupTargetCreateFailed, made.error());
    }
    // Registering the folder as a backup location may fail; the backup goes on.
    (void)catalog::append_backup_location(target_dir);
    return {};
}

Result<std::optional<std::uint64_t>> check_free_space(const Request& request, DiskUsage& usage)
{
    auto space = request.environment->free_space(request.target_dir);
    if (!space) return fail(ErrorCode::DiskSpaceUnknown, request.target_dir);
    std::uint64_t existing = 0;
    if (request.udid) {
        fs::path device_folder = fs::path(request.target_dir) / *request.udid;
        if (platform::file_status(device_folder)) existing = measure_dir_size(device_folder).total_bytes;
    }
    auto used = usage.get();
    std::uint64_t required = required_free_space(used, existing);
    if (space->available_bytes < required)
        return fail(ErrorCode::DiskSpaceInsufficient,
            "free=" + core::format_size(space->available_bytes)
                + "; required=" + core::format_size(required));
    return used;
}

void write_markers(const Request& request)
{
    write_never_index_marker(request.target_dir);
    if (!request.udid) return;
    fs::path device_folder = fs::path(request.target_dir) / *request.udid;
    if (platform::make_folders(device_folder)) write_never_index_marker(device_folder);
}

platform::ChildCommand engine_command(
    const Request& request, platform::ChildCommand engine, device::pairing::DeviceLink link)
{
    engine.args.clear();
    if (request.udid) {
        engine.args.insert(engine.args.end(), { "-u", *request.udid });
        if (link == device::pairing::DeviceLink::Network) engine.args.emplace_back("-n");
    }
    engine.args.insert(engine.args.end(), { "backup", request.target_dir });
    if (auto shim = request.environment->resolve_shim()) {
        log::info(log_target, "start_direct_backup: injecting statvfs shim from {}", shim->string());
        backup_engine_env(engine, *shim);
    }
    return engine;
}

// Starts the engine and registers it as one step under the slot's mutex,
// then starts the job's threads.
Result<std::string> spawn_engine(
    const Request& request, const platform::ChildCommand& command, std::optional<std::uint64_t> estimate)
{
    auto& state = request.state;
    auto& slot = state.slot;
    auto control = std::make_shared<JobControl>();
    platform::RunningChild child;
    std::uint64_t generation;
    fs::file_time_type started_at;
    {
        auto guard = slot.mutex.lock();
        if (slot.job && slot.job->is_live()) return fail(ErrorCode::BackupAlreadyRunning, "");
        started_at = fs::file_time_type::clock::now();
        auto started = platform::start_child(command);
        if (!started) return fail(ErrorCode::BackupSpawnFailed, started.error().text());
        child = std::move(*started);
        generation = register_job(state, guard,
            DirectBackupJob { .target_dir = request.target_dir,
                .udid = request.udid,
                .control = control,
                .engine = child.process });
    }
    log::info(log_target,
        "start_direct_backup: spawned idevicebackup2 pid={} generation={} udid={} target_dir={} "
        "estimated_bytes={}",
        child.process->pid(), generation, present_or_absent(request.udid), request.target_dir,
        present_or_absent(estimate));

    auto output = std::make_shared<SharedEngineOutput>();
    output->open_readers = int(child.stdout_pipe.is_open()) + int(child.stderr_pipe.is_open());
    if (child.stdout_pipe.is_open())
        state.threads.start([output, pipe = std::move(child.stdout_pipe)]() mutable {
            read_engine_stream(output, std::move(pipe), EngineStream::Stdout);
        });
    if (child.stderr_pipe.is_open())
        state.threads.start([output, pipe = std::move(child.stderr_pipe)]() mutable {
            read_engine_stream(output, std::move(pipe), EngineStream::Stderr);
        });
    start_job_threads(request, backup_completion_waiter, PollerKind::Started,
        JobThreadsInputs { .target_dir = request.target_dir,
            .engine = child.process,
            .control = control,
            .generation = generation,
            .estimate = estimate,
            .started_at = started_at,
            .output = output });
    return std::string(backup_started_text);
}

} // namespace

Result<void> check_backup_target(const std::string& target_dir)
{
    auto refuse = [](ErrorCode code, std::string text) { return fail(code, std::move(text)); };
    // The failed call's own words after the folder, the system error kept.
    auto refuse_sys = [](ErrorCode code, const std::string& shown, const platform::SysError& error) {
        return fail(platform::plain_failure(error, core::coded_error(code, shown + ": ")).with_code(code));
    };
    if (target_dir.find('\0') != std::string::npos)
        return refuse(ErrorCode::BackupTargetCreateFailed, "the folder name holds a NUL character");
    // The folder reaches the engine's command line: a relative name starting
    // with "-" would be read as an option.
    if (!fs::path(target_dir).is_absolute())
        return refuse(ErrorCode::BackupTargetCreateFailed, "not an absolute path: " + target_dir);
    if (fs::path(target_dir).lexically_normal() == "/")
        return refuse(ErrorCode::BackupTargetCreateFailed,
            "the root folder / cannot hold a backup: choose a folder inside it");
    // The folder itself, or the nearest part of its path that exists: the
    // engine writes there, or the driver creates the rest below it.
    fs::path probe = target_dir;
    bool exists = true;
    auto status = platform::file_status(probe);
    while (!status && (status.error().is(ENOENT) || status.error().is(ENOTDIR))) {
        exists = false;
        if (probe == probe.parent_path()) break;
        probe = probe.parent_path();
        status = platform::file_status(probe);
    }
    std::string shown = probe.string();
    if (!status) return refuse_sys(ErrorCode::BackupTargetCreateFailed, shown, status.error());
    if (status->is_regular())
        return refuse(ErrorCode::BackupTargetCreateFailed, shown + " is a file, not a folder");
    if (S_ISCHR(status->mode) || S_ISBLK(status->mode))
        return refuse(ErrorCode::BackupTargetCreateFailed, shown + " is a device, not a folder");
    if (!status->is_directory())
        return refuse(ErrorCode::BackupTargetCreateFailed, shown + " is a special file, not a folder");
    if (auto writable = platform::may_write_into(probe); !writable) {
        const auto& reason = writable.error();
        ErrorCode code = exists ? ErrorCode::TargetNotWritable : ErrorCode::BackupTargetCreateFailed;
        if (reason.is(EROFS)) return refuse(code, shown + ": the folder is on a read-only file system");
        if (reason.is(EACCES) || reason.is(EPERM))
            return refuse(code, shown + ": this user may not write into the folder");
        return refuse_sys(code, shown, reason);
    }
    return {};
}

void emit_pairing_pending(runtime::Application& app, std::string_view udid, bool pending)
{
    Json payload = Json::object();
    payload["udid"] = udid;
    payload["pending"] = pending;
    app.emit(pairing_event_name, payload);
}

void backup_engine_env(platform::ChildCommand& engine, const fs::path& shim)
{
    engine.env.emplace_back("LD_PRELOAD", shim.string());
}

Result<std::string> run_direct_backup(const runtime::ApplicationHandle& app, DirectBackupState& state,
    device::pairing::PairedDeviceCache& pairing, const std::string& target_dir,
    const std::optional<std::string>& udid, const std::shared_ptr<const BackupEnvironment>& environment)
{
    std::unique_lock start_guard(state.slot.start_mutex, std::try_to_lock);
    if (!start_guard.owns_lock()) return fail(ErrorCode::BackupAlreadyRunning, "start in progress");
    QZ_TRY_VOID(check_backup_target(target_dir));
    Request request { app, state, pairing, target_dir, udid, environment };

    auto link = device::pairing::DeviceLink::Usb;
    if (udid) {
        // A device that is not attached cannot pair; asking the pairing tool
        // would only guess at how it might be reached.
        auto attachments = device_attachments(*udid);
        if (device::pairing::is_device_udid(*udid) && (!attachments || attachments->empty()))
            return fail(ErrorCode::DeviceUnreachable, "pairing");
        // A single attachment says itself how the device is reached; with
        // more (USB and Wi-Fi), the device link's own choice decides.
        bool network = attachments && attachments->size() == 1
            ? device::info::is_network_connection(attachments->front().connection_type)
            : device::pairing::is_network_device(*udid);
        if (network) link = device::pairing::DeviceLink::Network;
        QZ_TRY_VOID(pair_with_device(request, link));
    }
    // Asked once the device is paired, as before; every road below waits for it.
    DiskUsage usage = std::async(std::launch::async, [udid] { return device_disk_usage(udid); });
    if (udid)
        if (auto orphan = find_orphan(request)) return adopt_orphan(request, std::move(*orphan), usage);

    auto engine = environment->locate_engine();
    if (!engine) return fail(ErrorCode::BackupEngineMissing, engine.error().text());
    QZ_TRY_VOID(prepare_target(target_dir));
    auto estimate = QZ_TRY(check_free_space(request, usage));
    write_markers(request);
    return spawn_engine(request, engine_command(request, std::move(*engine), link), estimate);
}

} // namespace quarnel::backup::direct
