/*
 * Routes one call of the page, either to a row of the shell's command table or to the registered
 * handler, and turns each refusal into a failure text on the responder. The page's origin is
 * tested first, for both routes. Shell commands then pass a grant check and start with copies of
 * the configuration values they need, while other names depend on the handler's return value.
 */
#include "app/page_calls.h"

#include "commands/command_table.h"
#include "core/log.h"

#include <algorithm>
#include <fmt/format.h>

namespace quarnel::app {

namespace {

constexpr std::string_view shell_log_target = "quarnel_lib::shell";
constexpr std::string_view plugin_prefix = "plugin:";

enum class ShellCallVerdict : std::uint8_t { Allowed, NotAllowed, NotFound };

// True when a set holding this permission is also named in the grant. Several sets may hold the
// same permission, so the search goes on past a set that is not granted.
bool is_granted(const PermissionGrant& grant, commands::Permission permission)
{
    for (const auto& set : shell_permission_sets())
        if (set.permission == permission
            && std::find(grant.permission_sets.begin(), grant.permission_sets.end(), set.name)
                != grant.permission_sets.end())
            return true;
    return false;
}

// The grant check of a shell command: it must be in one of the granted sets,
// the window's label must be the grant's, and the page the application's own.
ShellCallVerdict check_shell_call(
    const PermissionGrant& grant, const CallOrigin& origin, const commands::CommandSpec* row)
{
    // Tested before the grant, because the row is dereferenced next; an unknown name is therefore
    // answered as not found whatever the grant holds.
    if (!row) return ShellCallVerdict::NotFound;
    if (!is_granted(grant, row->permission)) return ShellCallVerdict::NotAllowed;
    if (origin.window_label != grant.window_label) return ShellCallVerdict::NotAllowed;
    // route_page_call has already refused this case with its own text, so here the test keeps the
    // check complete in itself.
    if (grant.local_content_only && !origin.app_content) return ShellCallVerdict::NotAllowed;
    return ShellCallVerdict::Allowed;
}

} // namespace

housekeeping::update::UpdaterOptions updater_options(const AppConfig& config)
{
    housekeeping::update::UpdaterOptions options;
    options.endpoints = config.updater.endpoints;
    options.pubkey = config.updater.pubkey;
    options.current_version = config.version;
    options.allow_downgrades = config.updater.allow_downgrades;
    return options;
}

std::string not_allowed_text(std::string_view command)
{
    return fmt::format("Command {} not allowed by the application's permissions", command);
}

std::string foreign_page_text(std::string_view command)
{
    return fmt::format("Command {} not allowed: the page is not the application's own content", command);
}

void route_page_call(const AppContext& context, const CallOrigin& origin, commands::BridgeCall call,
    commands::CommandApplicationHandle app, std::shared_ptr<commands::ShellHost> host,
    const commands::CommandHandler& handler, std::shared_ptr<commands::CommandResponder> responder)
{
    if (context.grant.local_content_only && !origin.app_content) {
        log::warn(shell_log_target, "refused {} from a page that is not the application's own", call.cmd);
        responder->fail(foreign_page_text(call.cmd));
        return;
    }
    // Kept apart because call.cmd is moved into the request below, and the prefix test and failure
    // texts still need the name.
    std::string name = call.cmd;
    // The responder is copied, not moved, since the refusals below still answer on it.
    commands::CommandRequest request { std::move(call.cmd), commands::CommandPayload(std::move(call.payload)),
        std::move(app), responder };
    if (name.starts_with(plugin_prefix)) {
        const commands::CommandSpec* row = commands::find_shell_command(name);
        switch (check_shell_call(context.grant, origin, row)) {
        case ShellCallVerdict::NotFound:
            responder->fail(commands::command_not_found_text(name));
            return;
        case ShellCallVerdict::NotAllowed:
            responder->fail(not_allowed_text(name));
            return;
        case ShellCallVerdict::Allowed:
            break;
        }
        // Copies: the body runs on a worker after this call has returned.
        // A build without an update-signing key or an endpoint has no updater:
        // its checks answer that, instead of failing on the missing key.
        std::shared_ptr<const housekeeping::update::UpdaterOptions> updater;
        // Either value missing leaves the pointer null, which is how the command body learns that
        // there is no updater.
        if (!context.config.updater.pubkey.empty() && !context.config.updater.endpoints.empty())
            updater = std::make_shared<const housekeeping::update::UpdaterOptions>(
                updater_options(context.config));
        request.shell = std::make_shared<commands::ShellCall>(commands::ShellCall {
            context.config.product_name, context.config.version, context.config.identifier,
            context.grant.opener_url_scope, std::move(host), std::move(updater) });
        // The row cannot be null here, as a null row gives NotFound and has returned above.
        commands::start_command(*row, std::move(request));
        return;
    }
    // An empty handler counts as not having taken the call. A handler that returns false must not
    // have answered, or the responder would be answered twice.
    bool handled = handler && handler(std::move(request));
    if (!handled) responder->fail(commands::command_not_found_text(name));
}

} // namespace quarnel::app
