// The codes that coded failure texts carry, the one list the page knows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::core {

// Each code's meaning; the producing module documents its triggers and detail.
enum class ErrorCode : std::uint8_t {
    BackupAlreadyRunning, // a direct backup is already running
    BackupCorrupt, // the folder's status or index cannot be read as a backup
    BackupDeleteFailed, // deleting a backup folder failed (detail: OS error text)
    BackupDeleteOnlyIncomplete, // only incomplete backups may be deleted
    BackupDirNotFound, // the backup folder does not exist
    BackupEngineMissing, // the backup engine cannot be found
    BackupExtractedArchive, // the folder is a pruned, extracted archive
    BackupLocked, // an encrypted backup that is not unlocked yet
    BackupNotValid, // the folder is not a device backup
    BackupNotVerified, // the finished backup could not be verified
    BackupSnapshotIncomplete, // the backup ended with an incomplete snapshot
    BackupSpawnFailed, // the backup engine could not be started
    BackupStoppedUnexpectedly, // the backup engine stopped without a result
    BackupTargetCreateFailed, // the backup target folder could not be created
    DeviceCommandFailed, // restart, shutdown or sleep of the device failed
    DeviceLocked, // the device is locked with its passcode
    DeviceNotPaired, // this computer holds no pairing record of the device
    DeviceProtocolFailed, // the exchange with the device broke off
    DeviceServiceUnavailable, // the device did not start a service (params service, reason)
    DeviceUnreachable, // the device is not connected or does not answer
    DiskSpaceInsufficient, // not enough free space on the target volume
    DiskSpaceUnknown, // the free space of the target volume cannot be read
    FileWriteFailed, // writing an output file failed (detail: OS error text)
    HelperToolMissing, // a helper tool is missing (detail: the tool's name)
    HomeDirMissing, // the user's home folder cannot be found
    NoActiveBackup, // a cancel was asked for while no backup runs
    PairingFailed, // pairing with the device failed
    ScratchAreaFull, // the scratch area of decrypted data has no room left (param folder)
    ScreenCaptureFailed, // taking a screenshot failed
    ScreenCaptureUnavailable, // the device's screenshot service is not available
    SettingsOpenFailed, // a pane of the system settings could not be opened
    StoreMissing, // a data store is not in the backup (param store)
    StoreUnreadable, // a data store cannot be opened or read (param store)
    TargetNotWritable, // the backup target cannot be written
    TrustPending, // the device waits for the user to trust this computer
    UnlockFailed, // an encrypted backup cannot be unlocked for another reason than its password
    UserCancelled, // the user cancelled the backup
    WrongBackupPassword, // the password of an encrypted backup is wrong
    XcodeToolsRequired, // the developer tools needed for a device query are missing
};

inline constexpr std::array<std::string_view, 39> error_code_names = {
    "BACKUP_ALREADY_RUNNING",
    "BACKUP_CORRUPT",
    "BACKUP_DELETE_FAILED",
    "BACKUP_DELETE_ONLY_INCOMPLETE",
    "BACKUP_DIR_NOT_FOUND",
    "BACKUP_ENGINE_MISSING",
    "BACKUP_EXTRACTED_ARCHIVE",
    "BACKUP_LOCKED",
    "BACKUP_NOT_VALID",
    "BACKUP_NOT_VERIFIED",
    "BACKUP_SNAPSHOT_INCOMPLETE",
    "BACKUP_SPAWN_FAILED",
    "BACKUP_STOPPED_UNEXPECTEDLY",
    "BACKUP_TARGET_CREATE_FAILED",
    "DEVICE_COMMAND_FAILED",
    "DEVICE_LOCKED",
    "DEVICE_NOT_PAIRED",
    "DEVICE_PROTOCOL_FAILED",
    "DEVICE_SERVICE_UNAVAILABLE",
    "DEVICE_UNREACHABLE",
    "DISK_SPACE_INSUFFICIENT",
    "DISK_SPACE_UNKNOWN",
    "FILE_WRITE_FAILED",
    "HELPER_TOOL_MISSING",
    "HOME_DIR_MISSING",
    "NO_ACTIVE_BACKUP",
    "PAIRING_FAILED",
    "SCRATCH_AREA_FULL",
    "SCREEN_CAPTURE_FAILED",
    "SCREEN_CAPTURE_UNAVAILABLE",
    "SETTINGS_OPEN_FAILED",
    "STORE_MISSING",
    "STORE_UNREADABLE",
    "TARGET_NOT_WRITABLE",
    "TRUST_PENDING",
    "UNLOCK_FAILED",
    "USER_CANCELLED",
    "WRONG_BACKUP_PASSWORD",
    "XCODE_TOOLS_REQUIRED",
};

constexpr std::string_view error_code_name(ErrorCode code)
{
    return error_code_names[static_cast<std::size_t>(code)];
}

constexpr std::optional<ErrorCode> parse_error_code(std::string_view name)
{
    for (std::size_t i = 0; i < error_code_names.size(); ++i)
        if (error_code_names[i] == name) return static_cast<ErrorCode>(i);
    return std::nullopt;
}

} // namespace quarnel::core

// Core's vocabulary, which every layer writes unqualified.
namespace quarnel {
using core::ErrorCode;
} // namespace quarnel
