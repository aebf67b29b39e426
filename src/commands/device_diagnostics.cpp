/*
 * Connects the page's diagnostics, power, process list and battery commands to the device
 * services, each body making one service call and answering its result as JSON. The three power
 * commands share one helper and differ only in the request they pass. Those and the diagnostics
 * query also hand over the services' pairing; the process list and battery report work from the
 * udid alone.
 */
#include "commands/device_diagnostics.h"

#include "commands/argument_keys.h"
#include "device/services/battery/battery_health.h"
#include "device/services/diagnostics/process_list.h"
#include "device/services/diagnostics/relay_commands.h"

namespace quarnel::commands {

namespace diagnostics = device::services::diagnostics;

namespace {

// Expects a row that declares the optional udid, and passes an absent one on for the service to
// handle.
Result<Json> power(const CommandArgs& args, CommandContext& context, diagnostics::PowerRequest request)
{
    return Json(
        QZ_TRY(diagnostics::send_power_request(context.services.pairing(), args[key::udid_if_any], request)));
}

} // namespace

// All of them do their device and file work inside their own command task.
Result<Json> get_device_diagnostics(const CommandArgs& args, CommandContext& context)
{
    return to_json(QZ_TRY(diagnostics::get_device_diagnostics(
        context.services.pairing(), args[key::udid_if_any], args[key::diag_type])));
}

Result<Json> restart_device(const CommandArgs& args, CommandContext& context)
{
    return power(args, context, diagnostics::PowerRequest::Restart);
}

Result<Json> shutdown_device(const CommandArgs& args, CommandContext& context)
{
    return power(args, context, diagnostics::PowerRequest::Shutdown);
}

Result<Json> sleep_device(const CommandArgs& args, CommandContext& context)
{
    return power(args, context, diagnostics::PowerRequest::Sleep);
}

// Reads the required udid key, unlike its neighbours, so its row must declare that form.
Result<Json> get_device_process_list(const CommandArgs& args, CommandContext&)
{
    return to_json(QZ_TRY(diagnostics::get_device_process_list(args[key::udid])));
}

Result<Json> get_battery_health_report(const CommandArgs& args, CommandContext&)
{
    return to_json(QZ_TRY(device::services::battery::get_battery_health_report(args[key::udid_if_any])));
}

} // namespace quarnel::commands
