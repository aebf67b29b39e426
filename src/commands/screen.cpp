/*
 * Each command here hands its arguments to the screen service and turns the typed answer into
 * JSON, and none of them touches the command context. A failure of the service leaves through
 * QZ_TRY before any conversion; only the capabilities query has no failure to pass on.
 */
#include "commands/screen.h"

#include "commands/argument_keys.h"
#include "device/services/screen/screen_capture.h"

namespace quarnel::commands {

namespace screen = device::services::screen;

Result<Json> get_screen_capabilities(const CommandArgs&, CommandContext&)
{
    return to_json(screen::get_screen_capabilities());
}

Result<Json> capture_device_screen(const CommandArgs& args, CommandContext&)
{
    // An absent network argument counts as false, the same as an explicit false.
    bool network = args[key::network_if_any].value_or(false);
    return to_json(QZ_TRY(screen::capture_device_screen(args[key::device_udid], network)));
}

Result<Json> get_device_display_info(const CommandArgs& args, CommandContext&)
{
    return to_json(QZ_TRY(screen::get_device_display_info(args[key::device_udid])));
}

Result<Json> open_device_screen_mirror(const CommandArgs&, CommandContext&)
{
    return Json(QZ_TRY(screen::open_device_screen_mirror()));
}

} // namespace quarnel::commands
