// The names and the placeholder picture of a device model: the marketing
// name of a product type, the display name and accent of the colour a device
// reports, and the SVG drawn when no real wallpaper is found. Pure; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::device::services::wallpaper {

// "iPhone12,1" gives "iPhone 11"; an iPad type outside the table gives
// "iPad (" + type + ")"; anything else the trimmed type itself.
std::string marketing_name_for_product_type(std::string_view product_type);

struct DeviceColor {
    std::string name;
    std::string accent; // "#" and six lower-case hex digits
};

// The colour text as lockdown reports it (a digit, a hex colour or a word;
// none is looked up as ""), trimmed and lower-cased.
DeviceColor lookup_device_color(const std::optional<std::string>& color, std::string_view product_type);

// The placeholder wallpaper: an SVG document of 394 x 852 with the model's
// background, the accent's glow, and the marketing name in capitals. The
// name is escaped for XML (it may come from a device or a backup).
std::string render_model_art_svg(
    std::string_view product_type, std::string_view marketing_name, std::string_view accent);

} // namespace quarnel::device::services::wallpaper
