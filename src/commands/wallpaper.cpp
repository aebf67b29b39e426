/*
 * These commands read, set and remove the picture shown for a device. Both getters run the same
 * lookup and differ only in how much of it they return, while the setters go straight to the
 * device service and pass its failures on.
 */
#include "commands/wallpaper.h"

#include "backup/catalog/backup_wallpaper.h"
#include "commands/argument_keys.h"
#include "device/services/wallpaper/device_wallpaper.h"

namespace quarnel::commands {

namespace wallpaper = device::services::wallpaper;

namespace {

// The backup layer finds the device's backups and reads them; the device
// module only asks.
wallpaper::DeviceWallpaperInfo resolve(const CommandArgs& args)
{
    // The two backup functions are passed in as pointers, so the device module needs no dependency
    // on the backup catalog. The udid may be absent.
    return wallpaper::resolve_device_wallpaper(args[key::udid_if_any],
        { &backup::catalog::device_backups_product_type, &backup::catalog::device_backups_wallpaper });
}

} // namespace

Result<Json> get_device_wallpaper(const CommandArgs& args, CommandContext&)
{
    return Json(resolve(args).data_url);
}

Result<Json> get_device_wallpaper_info(const CommandArgs& args, CommandContext&)
{
    return to_json(resolve(args));
}

Result<Json> set_device_wallpaper(const CommandArgs& args, CommandContext&)
{
    return Json(QZ_TRY(wallpaper::set_device_wallpaper(args[key::udid], args[key::base64_image])));
}

Result<Json> remove_device_wallpaper(const CommandArgs& args, CommandContext&)
{
    // The service's value is dropped; only its failure matters, and success answers null.
    QZ_TRY(wallpaper::remove_device_wallpaper(args[key::udid]));
    return Json(nullptr);
}

} // namespace quarnel::commands
