// Where one call of the page goes. Names beginning with "plugin:" are the
// shell's own commands (opener, updater, process control, logging, app
// information): rows of the command table that the router starts itself,
// after checking their permission against the application's grant. Every
// other name goes to the command handler that start-up registered
// (`dispatch_command`); a name it does not take is answered "Command NAME not
// found". A page that is not the application's own content is refused
// everything. The desktop shell and the browser-test server both route
// through here, so both answer alike.
#pragma once

#include "app/app_context.h"
#include "commands/bridge_protocol.h"
#include "commands/command_request.h"
#include "commands/dispatcher.h"
#include "housekeeping/update/update_exchange.h"

#include <memory>
#include <string>
#include <string_view>

namespace quarnel::app {

// Who is calling: the window's label and whether its page is the
// application's own content (its origin, not a remote page).
struct CallOrigin {
    std::string window_label;
    bool app_content = false;
};

// The updater's options from the configuration: its endpoints, key, flags and
// the running version; the limits keep their defaults.
housekeeping::update::UpdaterOptions updater_options(const AppConfig& config);

// The failure texts of refused calls.
std::string not_allowed_text(std::string_view command);
std::string foreign_page_text(std::string_view command);

// Answers the call on `responder` exactly once. A shell command the grant
// admits (one of the granted sets holds it, the window's label is the grant's,
// the page is the application's own) runs through the dispatcher's one path
// (commands::start_command) with the shell's side of the call; other calls go
// to `handler` on the calling thread (the main thread of the shell), which
// must not block. `context` must outlive the call.
void route_page_call(const AppContext& context, const CallOrigin& origin, commands::BridgeCall call,
    commands::CommandApplicationHandle app, std::shared_ptr<commands::ShellHost> host,
    const commands::CommandHandler& handler, std::shared_ptr<commands::CommandResponder> responder);

} // namespace quarnel::app
