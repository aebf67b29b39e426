// The wallpaper previews a device's SpringBoard service
// ("com.apple.springboardservices") hands out, kept in a file cache for an
// hour so that the dashboard's refreshes do not open a session each time.
//
// Cache: "Library/Caches/Quarnel/wallpapers" (the XDG cache folder), one
// file per device and screen named UDID + "_" + screen + ".png", written
// under a temporary name and renamed into place. Blocks (socket and file
// work, within the time-outs below) inside the calling command's task; any
// thread.
#pragma once

#include "core/plist.h"
#include "core/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::device::services::wallpaper {

inline constexpr std::string_view springboard_service = "com.apple.springboardservices";

// The preview cache folder, or none without a cache folder.
std::optional<std::filesystem::path> wallpaper_cache_dir();

struct SpringBoardOptions {
    std::chrono::seconds max_age { 3600 };
    std::chrono::seconds session_timeout { 5 };
    std::chrono::seconds service_timeout { 15 };
};

// The image bytes of the service's reply to "getWallpaperPreviewImage": its
// "pngData". Fails with "SpringBoard reply is not a dictionary" or "Failed to
// retrieve wallpaper for {screen} from SpringBoard".
Result<core::PlistData> springboard_wallpaper_of(const core::PlistValue& reply, std::string_view screen);

// "data:image/png;base64," and the preview of `screen` ("lockscreen" or
// "homescreen"; another name asks for the lock screen) of the device `udid`
// (validated by the caller). A cached preview of more than 1000 bytes and
// less than an hour old is served without the device. Failures: "Önbellek
// dizini açılamadı", "SpringBoard duvar kağıdı çıkarılamadı: {}" around the
// device link's texts, "SpringBoard reply is not a dictionary" or "Failed to
// retrieve wallpaper for {} from SpringBoard", and "Çıkarılan görsel çok
// küçük veya bozuk" for an image under 1000 bytes.
Result<std::string> fetch_springboard_wallpaper(
    std::string_view udid, std::string_view screen, const SpringBoardOptions& options = {});

} // namespace quarnel::device::services::wallpaper
