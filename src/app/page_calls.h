// Where one call of the page goes. Names beginning with "plugin:" are the
// shell's own commands (opener, updater, process control, logging, app
// information): the shell answers them after checking the permission grant.
// Every other name goes to the command handler that start-up registered
// (`invoke_handler`); a name it does not take is answered "Command NAME not
// found". A page that is not the application's own content is refused
// everything. The desktop shell and the browser-test server both route
// through here, so both answer alike.
#pragma once

#include "app/app_context.h"
#include "commands/command_request.h"
#include "platform/opener.h"
#include "commands/bridge_protocol.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::app {

// What the shell's own commands act through. Any thread.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    virtual platform::Opener& opener() = 0;
    // Ends the event loop; the exit clean-up runs, then the program starts again.
    virtual void request_restart() = 0;
    virtual void request_exit(int code) = 0;
};

// Who is calling: the window's label and whether its page is the
// application's own content (its origin, not a remote page).
struct CallOrigin {
    std::string window_label;
    bool app_content = false;
};

using InvokeHandler = std::function<bool(commands::CommandRequest)>;

enum class ShellCallVerdict : std::uint8_t { Allowed, NotAllowed, NotFound };

// The grant check of a shell command: it must be in one of the granted sets,
// the window's label must be the grant's, and the page the application's own.
ShellCallVerdict check_shell_call(
    const PermissionGrant& grant, const CallOrigin& origin, std::string_view command);

// True when the URL matches one of the opener's patterns ("https://*": '*'
// matches anything); the scheme is compared without regard to case.
bool url_in_opener_scope(const std::vector<std::string>& scope, std::string_view url);

// The failure texts of refused calls.
std::string not_allowed_text(std::string_view command);
std::string foreign_page_text(std::string_view command);

// Answers the call on `responder` exactly once. Shell commands run on a task
// runtime worker; other calls go to `handler` on the calling thread (the main
// thread of the shell), which must not block. `context` must outlive the call.
void route_page_call(const AppContext& context, const CallOrigin& origin, commands::BridgeCall call,
    runtime::ApplicationHandle app, std::shared_ptr<ShellHost> host, const InvokeHandler& handler,
    std::shared_ptr<commands::CommandResponder> responder);

} // namespace quarnel::app
