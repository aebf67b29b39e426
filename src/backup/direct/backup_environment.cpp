/*
 * Binds the direct backup's callbacks to the running system and finds the shim library on disk.
 * One environment is built on the first call, and later calls share it through the returned
 * pointer. Its lambdas capture nothing, so they add no state between threads.
 */
#include "backup/direct/backup_environment.h"

#include "backup/direct/orphan_engine.h"
#include "core/log.h"
#include "device/transport/usbmux_client.h"
#include "platform/files/paths.h"
#include "platform/helper_tools.h"
#include "platform/paths.h"

#include <array>

namespace quarnel::backup::direct {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view shim_file_name = "libstatvfs_shim.so";

} // namespace

namespace detail {

std::optional<fs::path> resolve_statvfs_shim_in(
    const fs::path& executable_dir, const std::optional<std::string>& source_dir)
{
    // The order is the priority. An unknown executable folder is skipped, because "../lib" joined
    // to an empty path would be looked up from the current working directory. From /usr/bin the
    // first candidate is /usr/bin/../lib/quarnel/libstatvfs_shim.so.
    std::vector<fs::path> candidates;
    if (!executable_dir.empty()) {
        candidates.push_back(executable_dir / "../lib/quarnel" / shim_file_name);
        candidates.push_back(executable_dir / "../lib" / shim_file_name);
    }
    if (source_dir)
        candidates.push_back(fs::path(*source_dir) / "resources/libimobiledevice/lib" / shim_file_name);
    for (const auto& candidate : candidates) {
        auto status = platform::file_status(candidate);
        if (!status || !status->is_regular()) continue;
        auto canonical = platform::canonical_path(candidate);
        // A regular file that cannot be canonicalised ends the search with the warning; later
        // candidates are not tried.
        if (!canonical) break;
        return std::move(*canonical);
    }
    log::warn(log_target,
        "statvfs shim missing from app bundle; backups of devices larger than the free host space may be "
        "refused by iOS (ErrorCode 105)");
    return std::nullopt;
}

} // namespace detail

bool usbmuxd_lists(const std::optional<std::string>& udid)
{
    auto devices = device::transport::usbmux_list_devices();
    if (!devices) return false;
    if (!udid) return !devices->empty();
    // The comparison is exact, so a UDID in another letter case counts as not listed.
    for (const auto& device : *devices)
        if (device.serial_number == *udid) return true;
    return false;
}

std::optional<fs::path> resolve_statvfs_shim()
{
    // A failed lookup becomes the empty folder, which leaves only the development source folder to
    // search.
    auto executable = platform::executable_path();
    return detail::resolve_statvfs_shim_in(
        executable ? executable->parent_path() : fs::path {}, platform::development_source_dir());
}

std::shared_ptr<const BackupEnvironment> BackupEnvironment::system()
{
    // Made once and never destroyed: threads of a job may outlive the exit's destructors.
    static const auto* environment = new std::shared_ptr<const BackupEnvironment>(
        std::make_shared<const BackupEnvironment>(BackupEnvironment {
            .clock = JobClock::system(),
            .free_space = [](const fs::path& path) { return platform::free_disk_space(path); },
            .locate_engine = [] { return platform::require_helper_tool("idevicebackup2"); },
            .list_processes =
                [] {
                    // /proc gives the same lines without starting a process.
                    auto listed = list_processes_from_proc();
                    // When both ways fail, the caller gets the error of ps, not that of /proc.
                    return listed ? listed : list_processes_with_ps();
                },
            .resolve_shim = [] { return resolve_statvfs_shim(); },
            .device_listed = [](const std::optional<std::string>& udid) { return usbmuxd_lists(udid); },
        }));
    return *environment;
}

} // namespace quarnel::backup::direct
