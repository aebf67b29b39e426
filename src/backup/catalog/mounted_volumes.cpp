/*
 * Builds the target list in two parts: two folders on the home volume, which share one space
 * reading and one name, then the mounted volumes that pass the platform's backup-volume test. The
 * startup volume's label is looked up once per listing and serves both the shown name and that
 * test. A failed space query does not fail the listing.
 */
#include "backup/catalog/mounted_volumes.h"

#include "core/byte_counts.h"
#include "core/utf8.h"
#include "platform/disk_space.h"
#include "platform/files/paths.h"
#include "platform/paths.h"

namespace quarnel::backup::catalog {

namespace fs = std::filesystem;

namespace {

// A failed query gives a default DiskSpace, which stands for unknown sizes.
platform::DiskSpace space_of(const fs::path& path)
{
    return platform::free_disk_space(path).value_or(platform::DiskSpace {});
}

} // namespace

std::string_view mounted_volume_kind_name(MountedVolumeKind kind)
{
    switch (kind) {
    case MountedVolumeKind::AppLibrary:
        return "app_library";
    case MountedVolumeKind::Downloads:
        return "downloads";
    case MountedVolumeKind::External:
        return "external";
    }
    // The switch has no default, so a compiler can warn about an enumerator added without a name;
    // this line answers for values outside the enumeration.
    return "external";
}

nlohmann::ordered_json to_json(const MountedVolume& volume)
{
    return {
        { "name", volume.name },
        { "path", volume.path },
        { "totalBytes", volume.total_bytes },
        { "freeBytes", volume.free_bytes },
        { "freeFormatted", core::format_size(volume.free_bytes) },
        { "totalFormatted", core::format_size(volume.total_bytes) },
        { "isSystem", volume.is_system },
        { "isRemovable", volume.is_removable },
        { "isCloud", volume.is_cloud },
        { "kind", mounted_volume_kind_name(volume.kind) },
    };
}

std::string startup_volume_name(const platform::VolumeSources& sources)
{
    return platform::startup_volume_label(sources).value_or(std::string(startup_volume_fallback_name));
}

std::vector<MountedVolume> list_mounted_volumes(const platform::VolumeSources& sources)
{
    // Without a home folder the two home targets stand below "/", as below a home.
    fs::path base = platform::home_dir().value_or(fs::path("/"));
    // Measured on the home folder, not on the targets, so the figures do not depend on either
    // target folder existing.
    platform::DiskSpace home_space = space_of(base);

    // "Backups" is appended to whichever folder value_or yields, the fallback below the home
    // folder included.
    fs::path app_folder
        = platform::app_support_dir().value_or(base / ".local/share" / platform::product_name) / "Backups";
    (void)platform::make_folders(app_folder);
    fs::path downloads_folder = platform::downloads_dir().value_or(base / "Downloads") / "iPhone_Backups";

    // The optional label is kept apart from the shown name because the volume test below takes the
    // label itself and can so tell a missing label from the fallback name.
    auto startup_label = platform::startup_volume_label(sources);
    std::string startup_name = startup_label.value_or(std::string(startup_volume_fallback_name));
    auto home_entry = [&](const fs::path& folder, MountedVolumeKind kind) {
        return MountedVolume {
            .name = startup_name,
            .path = core::path_to_utf8_lossy(folder),
            .total_bytes = home_space.total_bytes,
            .free_bytes = home_space.available_bytes,
            .is_system = true,
            .is_removable = false,
            .is_cloud = false,
            .kind = kind,
        };
    };
    std::vector<MountedVolume> volumes {
        home_entry(app_folder, MountedVolumeKind::AppLibrary),
        home_entry(downloads_folder, MountedVolumeKind::Downloads),
    };

    for (const auto& volume : platform::list_volumes(sources)) {
        // The raw-backup scan hides the same volumes.
        platform::DiskSpace space = space_of(volume.path);
        // The test needs the volume's total size, so the space is read before it, also for volumes
        // that are then left out. A failed reading goes in as the default value.
        if (!platform::is_backup_volume(volume, space.total_bytes, startup_label, sources)) continue;
        volumes.push_back(MountedVolume {
            .name = volume.name,
            .path = core::path_to_utf8_lossy(volume.path),
            .total_bytes = space.total_bytes,
            .free_bytes = space.available_bytes,
            .is_system = false,
            .is_removable = true,
            .is_cloud = false,
            .kind = MountedVolumeKind::External,
        });
    }
    return volumes;
}

} // namespace quarnel::backup::catalog
