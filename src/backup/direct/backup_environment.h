// What a direct backup needs of the world that tests replace: the clock, the
// free space of the target volume, the engine's lookup, the process list and
// the free-space shim. One value, shared read-only by the driver and every
// thread of a job.
#pragma once

#include "backup/direct/job_clock.h"
#include "core/result.h"
#include "platform/disk_space.h"
#include "platform/process.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::backup::direct {

// The direct backup's log target.
inline constexpr std::string_view log_target = "quarnel_lib::direct_backup";

struct BackupEnvironment {
    JobClock clock;
    // The free space of the volume holding a path; none when unknown.
    std::function<std::optional<platform::DiskSpace>(const std::filesystem::path&)> free_space;
    // The engine's command, or the lookup's KQZ::HELPER_TOOL_MISSING text.
    std::function<Result<platform::ChildCommand>()> locate_engine;
    // "/bin/ps -axo pid=,command=" standard output, or why there is none.
    std::function<Result<std::string>()> list_processes;
    // The library injected into the engine; none when it is not found.
    std::function<std::optional<std::filesystem::path>()> resolve_shim;
    // Whether usbmuxd lists the device of this UDID (without one: any
    // device); false also when usbmuxd cannot be asked, for it leaves with
    // the last device and the engine's connection goes with it. Empty: the
    // job does not watch for its device.
    std::function<bool(const std::optional<std::string>& udid)> device_listed;

    // The real ones: the system clock, statvfs, the helper-tool lookup of
    // "idevicebackup2", the process list from /proc ("/bin/ps" under a time
    // limit when /proc cannot be read), the shim next to the program
    // (`resolve_statvfs_shim`) and usbmuxd's device list.
    static std::shared_ptr<const BackupEnvironment> system();
};

// Whether usbmuxd's device list holds the device of `udid` (without one:
// any device); false when usbmuxd cannot be asked. Blocks on the exchange
// with usbmuxd.
bool usbmuxd_lists(const std::optional<std::string>& udid);

// The free-space shim, "libstatvfs_shim.so", the first regular file of: the
// executable's folder's "../lib/quarnel" (an installed package), its "../lib"
// (the build tree) and, for development, "resources/libimobiledevice/lib" of
// the source folder that QUARNEL_SOURCE_DIR names. Its canonical path; none
// (with a warning logged) when it is not found or cannot be canonicalised.
std::optional<std::filesystem::path> resolve_statvfs_shim();

namespace detail {
// The lookup over a given executable folder (empty: unknown) and source folder.
std::optional<std::filesystem::path> resolve_statvfs_shim_in(
    const std::filesystem::path& executable_dir, const std::optional<std::string>& source_dir);
} // namespace detail

} // namespace quarnel::backup::direct
