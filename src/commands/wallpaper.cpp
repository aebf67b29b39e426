#include "commands/wallpaper.h"

#include "commands/argument_keys.h"
#include "device/services/wallpaper/device_wallpaper.h"

namespace quarnel::commands {

namespace wallpaper = device::services::wallpaper;

Result<Json> get_device_wallpaper(const CommandArgs& args, CommandContext&)
{
    return Json(wallpaper::resolve_device_wallpaper(args[key::udid_if_any]).data_url);
}

Result<Json> get_device_wallpaper_info(const CommandArgs& args, CommandContext&)
{
    return to_json(wallpaper::resolve_device_wallpaper(args[key::udid_if_any]));
}

Result<Json> set_device_wallpaper(const CommandArgs& args, CommandContext&)
{
    return Json(QZ_TRY(wallpaper::set_device_wallpaper(args[key::udid], args[key::base64_image])));
}

Result<Json> remove_device_wallpaper(const CommandArgs& args, CommandContext&)
{
    QZ_TRY(wallpaper::remove_device_wallpaper(args[key::udid]));
    return Json(nullptr);
}

} // namespace quarnel::commands
