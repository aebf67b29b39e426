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
// written under a temporary name and renamed into place. What the device's
// backups tell (its model, a picture) comes from the caller (the backup
// layer finds and reads backups; this module never looks into them).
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

// What the local backups of the device of a (valid) UDID tell: the product
// type they name, asked when the device itself tells none, and a picture
// (a data URL), asked after the user's own. Either may be empty: no answer.
struct DeviceBackups {
    std::function<std::optional<std::string>(std::string_view udid)> product_type;
    std::function<std::optional<std::string>(std::string_view udid)> picture;
};

// Never fails: every source's failure moves on to the next.
DeviceWallpaperInfo resolve_device_wallpaper(const std::optional<std::string>& udid,
    const DeviceBackups& backups = {}, const SpringBoardOptions& options = {});

// Pictures larger than this are refused.
inline constexpr std::size_t max_custom_wallpaper_bytes = 10 << 20;

// Stores the user's picture for a device: `base64_image` is a data URL or
// the bare base64; the picture must decode as PNG or JPEG. Gives the stored
// picture as a data URL of its real type. Failures: the UDID texts, "HOME
// dizini bulunamadı", "Duvar kağıdı dizini oluşturulamadı: {}", "Geçersiz
// görsel verisi: {}", "Duvar kağıdı görseli maksimum boyutu (10MB) aşıyor",
// "Görsel kaydedilemedi: {}" (this and the folder's failure FILE_WRITE_FAILED
// beside the text).
Result<std::string> set_device_wallpaper(std::string_view udid, std::string_view base64_image);

// Deletes the user's picture of a device (a failure to delete is ignored).
// Failures: the UDID texts, "HOME dizini bulunamadı".
Result<void> remove_device_wallpaper(std::string_view udid);

} // namespace quarnel::device::services::wallpaper
