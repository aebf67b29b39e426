/*
 * Joins the folder path and the screenshot name; nothing here creates the folder or the file.
 */
#include "device/services/wallpaper/wallpaper_files.h"

#include "platform/paths.h"

#include <fmt/format.h>

namespace quarnel::device::services::wallpaper {

std::optional<std::filesystem::path> user_wallpaper_dir()
{
    // Without a home the answer is none, and the support folder is not even asked for.
    if (!platform::home_dir()) return std::nullopt;
    auto support = platform::app_support_dir();
    if (!support) return std::nullopt;
    return *support / "Wallpapers";
}

std::string screenshot_file_name(std::string_view safe_udid)
{
    return fmt::format("{}.screen.png", safe_udid);
}

} // namespace quarnel::device::services::wallpaper
