// Starting a direct backup: pairing, adopting an engine left running for the
// device, the target folder, the space rule, the markers, and the engine
// itself (Debian's idevicebackup2, with the free-space shim injected), with
// the four threads of the job. Everything after the start reaches the page
// as "direct-backup-progress" events.
#pragma once

#include "backup/direct/backup_environment.h"
#include "backup/direct/direct_backup_job.h"
#include "core/result.h"
#include "device/pairing/pairing.h"
#include "runtime/application.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::backup::direct {

inline constexpr std::string_view pairing_event_name = "direct-backup-pairing";
inline constexpr std::string_view backup_started_text = "backup started";
inline constexpr std::string_view attached_text = "attached to running backup";

// Starts (or adopts) the backup of the device `udid` (without one: the
// device the engine picks) into `target_dir`, an absolute folder, as the
// job of `state`, pairing through `pairing` (the application's own, which
// `app` keeps alive while the job's threads run). Returns
// "backup started" or "attached to running backup" as soon as the engine
// runs. Failures, all coded:
//   BACKUP_ALREADY_RUNNING "start in progress"   another start is checking
//   BACKUP_TARGET_CREATE_FAILED, TARGET_NOT_WRITABLE  check_backup_target
//   DEVICE_UNREACHABLE "pairing"                  a device UDID not attached
//   DEVICE_LOCKED, TRUST_PENDING, DEVICE_UNREACHABLE, PAIRING_FAILED,
//   HELPER_TOOL_MISSING                            pairing (device/pairing)
//   BACKUP_ALREADY_RUNNING ""                      another live job
//   BACKUP_ENGINE_MISSING {lookup's text}
//   BACKUP_TARGET_CREATE_FAILED {OS text}
//   DISK_SPACE_UNKNOWN {dir}
//   DISK_SPACE_INSUFFICIENT "free=X; required=Y"
//   BACKUP_SPAWN_FAILED {OS text}
// Blocks (pairing, the process list, the device's disk usage asked on a thread
// of its own beside the other checks, a folder walk); runs on the
// blocking pool. A thread that cannot be started throws std::system_error.
Result<std::string> run_direct_backup(const runtime::ApplicationHandle& app, DirectBackupState& state,
    device::pairing::PairedDeviceCache& pairing, const std::string& target_dir,
    const std::optional<std::string>& udid,
    const std::shared_ptr<const BackupEnvironment>& environment = BackupEnvironment::system());

// Refuses a target folder that cannot take a backup, before anything is
// created or registered: BACKUP_TARGET_CREATE_FAILED for a name holding a
// NUL, a relative name, "/", a path that is (or runs through) a file or a
// device node, or a missing folder whose existing parent this user cannot
// write; TARGET_NOT_WRITABLE for an existing folder this user cannot write
// or that lies on a read-only file system. Blocks on stat/access.
Result<void> check_backup_target(const std::string& target_dir);

// Sends "direct-backup-pairing" {udid, pending}. Any thread.
void emit_pairing_pending(runtime::Application& app, std::string_view udid, bool pending);

// Names the shim in the engine's environment (LD_PRELOAD: Debian's engine
// reads free space through glibc's statvfs).
void backup_engine_env(platform::ChildCommand& engine, const std::filesystem::path& shim);

} // namespace quarnel::backup::direct
