// The places a direct backup can be written to: the application's own backup
// folder and a folder in Downloads, both on the home volume, then every
// external volume, each with its free and total space.
//
// Blocks on the file system (statvfs, the mount table, sysfs); a command
// task, never the main thread. Never fails.
#pragma once

#include "platform/volumes.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::backup::catalog {

enum class MountedVolumeKind : std::uint8_t { AppLibrary, Downloads, External };

struct MountedVolume {
    std::string name; // the volume's; for the two home folders the startup volume's
    std::string path; // the folder offered as a target (lossy UTF-8)
    std::uint64_t total_bytes = 0; // 0 when unknown
    std::uint64_t free_bytes = 0; // available to the user; 0 when unknown
    bool is_system = false; // the two folders on the home volume
    bool is_removable = false; // external volumes
    bool is_cloud = false; // never set: no cloud folder is offered
    MountedVolumeKind kind = MountedVolumeKind::AppLibrary;
};

// "app_library", "downloads" or "external".
std::string_view mounted_volume_kind_name(MountedVolumeKind kind);

// Keys name, path, totalBytes, freeBytes, freeFormatted, totalFormatted,
// isSystem, isRemovable, isCloud, kind.
nlohmann::ordered_json to_json(const MountedVolume& volume);

// The name of the startup volume when the file system mounted at "/" has no
// label, as file managers name it.
inline constexpr std::string_view startup_volume_fallback_name = "File System";

// The name shown for the startup volume: the label of the file system
// mounted at "/", or startup_volume_fallback_name when it has none.
std::string startup_volume_name(const platform::VolumeSources& sources = platform::volume_sources());

// The application's backup folder ("Backups" in the application support
// folder, created with its parents when missing; a failure is ignored), the
// "iPhone_Backups" folder in Downloads (not created), then every mounted
// volume that is external, in mount-table order, except the startup volume
// and a volume named like it.
std::vector<MountedVolume> list_mounted_volumes(
    const platform::VolumeSources& sources = platform::volume_sources());

} // namespace quarnel::backup::catalog
