// The picture of a device on the dashboard, from four sources in order: the
// live lock-screen preview (SpringBoard), a picture stored for the device
// (the user's own, then the last screenshot), a wallpaper in a local backup
// of the device, and last a generated picture of the model; and the user's
// own picture, stored and removed.
//
// User pictures: "Library/Application Support/Quarnel/Wallpapers" (the XDG
// data folder), UDID + ".png" or ".jpg" by the picture's real type, the last
// screenshot as UDID + ".screen.png" (a name no valid UDID can take), and an
// optional "default.png" / "default.jpg" for every device. Every file is
// written under a temporary name and renamed into place. A backup's picture
// is found by the caller's finder (the backup layer reads backups; this
// module only knows where a device's backup folders lie).
//
// Everything blocks (device, socket, file and database work) inside the
// calling command's task; any thread.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "device/services/wallpaper/springboard_preview.h"
#include "device/services/wallpaper/wallpaper_files.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::device::services::wallpaper {

struct DeviceWallpaperInfo {
    std::string data_url;
    std::optional<std::string> homescreen_data_url;
    std::string source; // "springboard_lockdown", "user_custom", "backup_local", "model_default"
    bool is_locked = false;
    std::string marketing_name;
    std::string color_name;
    std::string udid;
};

Json to_json(const DeviceWallpaperInfo& info);

// The backup folders of a device: in "Library/Application Support/Quarnel/
// Backups" and then "Library/Application Support/MobileSync/Backup", the
// root's UDID folder, then the UDID folder of each sub-folder, each only when
// it holds a "Manifest.db".
std::vector<std::filesystem::path> wallpaper_backup_dirs(std::string_view udid);

// The picture a backup folder holds, as a data URL; none when it has none.
using BackupWallpaperFinder = std::function<std::optional<std::string>(const std::filesystem::path& folder)>;

// Never fails: every source's failure moves on to the next. Without a
// finder, the backups give no picture (their folders still name the model).
DeviceWallpaperInfo resolve_device_wallpaper(const std::optional<std::string>& udid,
    const BackupWallpaperFinder& backup_picture = {}, const SpringBoardOptions& options = {});

// Pictures larger than this are refused.
inline constexpr std::size_t max_custom_wallpaper_bytes = 10 << 20;

// Stores the user's picture for a device: `base64_image` is a data URL or
// the bare base64; the picture must decode as PNG or JPEG. Gives the stored
// picture as a data URL of its real type. Failures: the UDID texts, "HOME
// dizini bulunamadı", "Duvar kağıdı dizini oluşturulamadı: {}", "Geçersiz
// görsel verisi: {}", "Duvar kağıdı görseli maksimum boyutu (10MB) aşıyor",
// "Görsel kaydedilemedi: {}".
Result<std::string> set_device_wallpaper(std::string_view udid, std::string_view base64_image);

// Deletes the user's picture of a device (a failure to delete is ignored).
// Failures: the UDID texts, "HOME dizini bulunamadı".
Result<void> remove_device_wallpaper(std::string_view udid);

} // namespace quarnel::device::services::wallpaper
