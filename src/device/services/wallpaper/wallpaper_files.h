// Where the pictures stored for a device live: "Library/Application
// Support/Quarnel/Wallpapers" (the XDG data folder). The user's own picture
// is named by the device's UDID; the last screenshot by the UDID and
// ".screen.png", a name no valid UDID can take, so a screenshot never
// replaces the user's picture. Pure path work; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::device::services::wallpaper {

// The user pictures folder, or none without a home.
std::optional<std::filesystem::path> user_wallpaper_dir();

// The name of a device's last screenshot in that folder.
std::string screenshot_file_name(std::string_view safe_udid);

} // namespace quarnel::device::services::wallpaper
