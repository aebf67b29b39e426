#include "commands/live_syslog.h"

#include "commands/argument_keys.h"
#include "device/services/consent/capture_consent.h"
#include "device/services/syslog/live_syslog.h"

namespace quarnel::commands {

namespace syslog = device::services::syslog;

// Connects inside the command's task; the reader then runs on its own thread.
Result<Json> start_live_syslog(const CommandArgs& args, CommandContext& context)
{
    return Json(QZ_TRY(context.services.live_syslog().start(context.services.consent(), args[key::udid])));
}

Result<Json> stop_live_syslog(const CommandArgs&, CommandContext& context)
{
    return Json(QZ_TRY(context.services.live_syslog().stop()));
}

Result<Json> get_live_syslog_buffer(const CommandArgs&, CommandContext& context)
{
    return Json(QZ_TRY(context.services.live_syslog().lines()));
}

} // namespace quarnel::commands
