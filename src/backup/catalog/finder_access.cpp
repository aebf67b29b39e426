#include "backup/catalog/finder_access.h"

#include "backup/format/folder_classification.h"
#include "platform/paths.h"

namespace quarnel::backup::catalog {

namespace fs = std::filesystem;

Result<bool> open_finder_for_device(platform::Opener& opener)
{
    auto folder = platform::system_backup_dir();
    if (!folder) return false;
    // Opening the folder must not create it (the live status tells a missing
    // folder from an empty one); the file manager shows where it will be.
    fs::path shown = *folder;
    while (!format::is_existing_folder(shown)) {
        if (!shown.has_relative_path()) return false;
        shown = shown.parent_path();
    }
    auto opened = opener.open_path(shown);
    if (!opened) return fail("Failed to open the file manager: " + opened.error().text());
    return true;
}

Result<void> open_full_disk_access_settings()
{
    return {};
}

} // namespace quarnel::backup::catalog
