#include "commands/live_capture.h"

#include "commands/argument_keys.h"
#include "core/utf8.h"
#include "device/services/capture/pcap_capture.h"
#include "device/services/capture/pcap_export.h"
#include "device/services/consent/capture_consent.h"

namespace quarnel::commands {

namespace consent = device::services::consent;
namespace capture = device::services::capture;

// The question is waited for inside the command's task.
Result<Json> grant_capture_consent(const CommandArgs& args, CommandContext& context)
{
    return Json(QZ_TRY(consent::grant_capture_consent(
        context.services.consent(), context.app->dialogs(), args[key::kind], args[key::language])));
}

Result<Json> revoke_capture_consent(const CommandArgs& args, CommandContext& context)
{
    return Json(QZ_TRY(consent::revoke_capture_consent(context.services.consent(), args[key::kind])));
}

// On the blocking pool, for as long as the capture lasts.
Result<Json> capture_network_traffic(const CommandArgs& args, CommandContext& context)
{
    auto limits = capture::CaptureLimits::from(
        args[key::max_packets], args[key::max_bytes], args[key::duration_secs]);
    capture::ProcessFilter filter(args[key::process_filter]);
    return to_json(QZ_TRY(
        capture::capture_network_traffic(context.services.consent(), args[key::udid], limits, filter)));
}

Result<Json> export_pcap_file(const CommandArgs& args, CommandContext& context)
{
    auto saved = QZ_TRY(
        capture::export_pcap_file(context.app->dialogs(), args[key::suggested_name], args[key::pcap_base64]));
    if (!saved) return Json(nullptr);
    return Json(core::path_to_utf8_lossy(*saved));
}

} // namespace quarnel::commands
