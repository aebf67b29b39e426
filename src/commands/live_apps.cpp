/*
 * Passes the device's udid to the installation proxy and turns its result into the page's JSON.
 */
#include "commands/live_apps.h"

#include "commands/argument_keys.h"
#include "device/services/installation_proxy/live_apps.h"

namespace quarnel::commands {

namespace proxy = device::services::installation_proxy;

Result<Json> get_live_apps(const CommandArgs& args, CommandContext&)
{
    Json list = Json::array();
    // A failed listing returns here, before an app is added, so the page gets no partial list.
    for (const auto& app : QZ_TRY(proxy::get_live_apps(args[key::udid])))
        list.push_back(to_json(app));
    return list;
}

Result<Json> uninstall_live_app(const CommandArgs& args, CommandContext&)
{
    QZ_TRY(proxy::uninstall_live_app(args[key::udid], args[key::bundle_id]));
    return Json(nullptr);
}

} // namespace quarnel::commands
