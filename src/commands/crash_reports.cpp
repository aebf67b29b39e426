/*
 * Passes the page's arguments to the crash report service and turns what it returns into JSON,
 * with a failure there ending the command.
 */
#include "commands/crash_reports.h"

#include "commands/argument_keys.h"
#include "device/services/crash_reports/crash_reports.h"

namespace quarnel::commands {

namespace crash = device::services::crash_reports;

Result<Json> get_device_crash_reports(const CommandArgs& args, CommandContext&)
{
    // Starting from an array makes a device without reports answer [] rather than null.
    Json reports = Json::array();
    for (const auto& report : QZ_TRY(crash::get_device_crash_reports(args[key::udid_if_any])))
        reports.push_back(to_json(report));
    return reports;
}

Result<Json> get_crash_report_content(const CommandArgs& args, CommandContext&)
{
    return Json(QZ_TRY(crash::get_crash_report_content(args[key::filename], args[key::udid_if_any])));
}

} // namespace quarnel::commands
