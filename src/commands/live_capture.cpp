#include "commands/live_capture.h"

#include "commands/argument_keys.h"
#include "core/utf8.h"
#include "device/services/capture/pcap_capture.h"
#include "device/services/capture/pcap_export.h"
#include "device/services/consent/capture_consent.h"

namespace quarnel::commands {

namespace consent = device::services::consent;
namespace capture = device::services::capture;

// The question stays open for as long as the user leaves it; the worker
// goes back to the pool at once, and the answer completes the call from the
// thread that closes the question. The application handle keeps the store
// and the dialogs alive until then.
void grant_capture_consent(const CommandArgs& args, CommandContext& context, CommandCompletion complete)
{
    auto app = context.app;
    auto asked = consent::grant_capture_consent(app->services().consent(), app->dialogs(), args[key::kind],
        args[key::language], [app, complete](bool yes) { complete(Json(yes)); });
    if (!asked) complete(std::unexpected(std::move(asked).error()));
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
    auto saved = QZ_TRY(capture::export_pcap_file(
        context.app->dialogs(), args[key::suggested_name], args[key::pcap_base64], args[key::language]));
    if (!saved) return Json(nullptr);
    return Json(core::path_to_utf8_lossy(*saved));
}

} // namespace quarnel::commands
