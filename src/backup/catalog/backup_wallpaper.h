// The wallpaper a local backup of a device holds, for the dashboard's picture
// of the device (device/services/wallpaper asks for it between the user's own
// picture and the model's placeholder).
//
// The backup is read as it lies on disk, through its plain index: an
// encrypted backup's index is no database, so it gives nothing. Each stored
// file is found by the backup format's own rule (file_store.h): an ID of
// hexadecimal digits, a regular file inside the backup folder, no link
// followed out of it. Blocks on the file system; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::backup::catalog {

// The first picture of, in order, the lock screen's bitmap, the home
// screen's bitmap, the lock screen's thumbnail and a JPEG or PNG of
// "Library/Wallpaper/", as a data URL (bitmaps decoded to PNG); none when
// the backup has none that can be read and decoded.
std::optional<std::string> find_backup_wallpaper(const std::filesystem::path& backup_folder);

// The backup folders of a device: in "Library/Application Support/Quarnel/
// Backups" and then "Library/Application Support/MobileSync/Backup", the
// root's UDID folder, then the UDID folder of each sub-folder, each only when
// it holds an index.
std::vector<std::filesystem::path> device_backup_folders(std::string_view udid);

// The product type of the device's backups' Info.plist: the last folder that
// names one decides; none when none does.
std::optional<std::string> device_backups_product_type(std::string_view udid);

// The first picture find_backup_wallpaper finds in the device's backup
// folders, in their order.
std::optional<std::string> device_backups_wallpaper(std::string_view udid);

} // namespace quarnel::backup::catalog
