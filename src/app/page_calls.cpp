#include "app/page_calls.h"

#include "core/log.h"
#include "commands/arguments.h"
#include "commands/dispatcher.h"
#include "runtime/task_runtime.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <fmt/format.h>
#include <fnmatch.h>

namespace quarnel::app {

namespace {

constexpr std::string_view log_target = "quarnel_lib::shell";
constexpr std::string_view plugin_prefix = "plugin:";

// What a shell command's body sees: copies, since it runs on a worker after
// the call returned.
struct ShellCallContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<std::string> url_scope;
    std::shared_ptr<ShellHost> host;
};

using ShellBody = Result<Json> (*)(const commands::CommandArgs& args, ShellCallContext& context);

struct ShellCommand {
    std::string_view name;
    ShellBody body;
    std::array<commands::ArgumentSpec, 2> argument_storage {};
    std::size_t argument_count = 0;
    std::span<const commands::ArgumentSpec> arguments() const { return { argument_storage.data(), argument_count }; }
};

Result<Json> app_version(const commands::CommandArgs&, ShellCallContext& context) { return Json(context.version); }
Result<Json> app_name(const commands::CommandArgs&, ShellCallContext& context) { return Json(context.product_name); }
Result<Json> app_identifier(const commands::CommandArgs&, ShellCallContext& context) { return Json(context.identifier); }

Result<Json> open_url(const commands::CommandArgs& args, ShellCallContext& context) {
    const auto& url = args.text("url");
    if (!url_in_opener_scope(context.url_scope, url))
        return fail(fmt::format("The URL {} is outside the scope of the URL opener", url));
    QZ_TRY_VOID(context.host->opener().open_url(url));
    return Json(nullptr);
}

Result<Json> require_absolute(const std::string& path) {
    if (!std::filesystem::path(path).is_absolute()) return fail(fmt::format("The path {} is not absolute", path));
    return Json(nullptr);
}

Result<Json> reveal_item_in_dir(const commands::CommandArgs& args, ShellCallContext& context) {
    const auto& path = args.text("path");
    QZ_TRY(require_absolute(path));
    QZ_TRY_VOID(context.host->opener().reveal(path));
    return Json(nullptr);
}

Result<Json> open_path(const commands::CommandArgs& args, ShellCallContext& context) {
    const auto& path = args.text("path");
    QZ_TRY(require_absolute(path));
    QZ_TRY_VOID(context.host->opener().open_path(path));
    return Json(nullptr);
}

Result<Json> restart(const commands::CommandArgs&, ShellCallContext& context) {
    context.host->request_restart();
    return Json(nullptr);
}

Result<Json> exit_process(const commands::CommandArgs& args, ShellCallContext& context) {
    auto code = args.int64("code");
    context.host->request_exit(static_cast<int>(std::clamp<std::int64_t>(code, INT32_MIN, INT32_MAX)));
    return Json(nullptr);
}

Result<Json> page_log(const commands::CommandArgs& args, ShellCallContext&) {
    auto level = args.optional_text("level").value_or("info");
    const auto& message = args.text("message");
    if (level == "error")
        log::error("webview", "{}", message);
    else if (level == "warn")
        log::warn("webview", "{}", message);
    else if (level == "debug" || level == "trace")
        log::debug("webview", "{}", message);
    else
        log::info("webview", "{}", message);
    return Json(nullptr);
}

Result<Json> updater_not_available(const commands::CommandArgs&, ShellCallContext&) {
    return fail("The update check is not available yet in this version of Quarnel.");
}

constexpr ShellCommand shell_commands[] = {
    { "plugin:app|version", &app_version },
    { "plugin:app|name", &app_name },
    { "plugin:app|identifier", &app_identifier },
    { "plugin:opener|open_url", &open_url, { { { "url", commands::ArgumentKind::Text } } }, 1 },
    { "plugin:opener|reveal_item_in_dir", &reveal_item_in_dir, { { { "path", commands::ArgumentKind::Text } } }, 1 },
    { "plugin:opener|open_path", &open_path, { { { "path", commands::ArgumentKind::Text } } }, 1 },
    { "plugin:process|restart", &restart },
    { "plugin:process|exit", &exit_process, { { { "code", commands::ArgumentKind::Int64 } } }, 1 },
    { "plugin:log|log", &page_log, { { { "level", commands::ArgumentKind::OptText }, { "message", commands::ArgumentKind::Text } } }, 2 },
    { "plugin:updater|check", &updater_not_available },
    { "plugin:updater|download", &updater_not_available },
    { "plugin:updater|install", &updater_not_available },
    { "plugin:updater|download_and_install", &updater_not_available },
};

const ShellCommand* find_shell_command(std::string_view name) {
    for (const auto& command : shell_commands)
        if (command.name == name) return &command;
    return nullptr;
}

bool is_defined(std::string_view command) {
    for (const auto& set : shell_permission_sets())
        if (std::find(set.commands.begin(), set.commands.end(), command) != set.commands.end()) return true;
    auto ungranted = ungranted_shell_commands();
    return std::find(ungranted.begin(), ungranted.end(), command) != ungranted.end();
}

bool is_granted(const PermissionGrant& grant, std::string_view command) {
    for (const auto& set : shell_permission_sets()) {
        if (std::find(grant.permission_sets.begin(), grant.permission_sets.end(), set.name) == grant.permission_sets.end())
            continue;
        if (std::find(set.commands.begin(), set.commands.end(), command) != set.commands.end()) return true;
    }
    return false;
}

void run_shell_command(const ShellCommand& command, const nlohmann::json& payload, ShellCallContext& context,
    commands::CommandResponder& responder) {
    auto args = commands::decode_arguments(command.name, command.arguments(), commands::CommandPayload(payload));
    if (!args) {
        responder.fail(std::move(args).error().text());
        return;
    }
    auto outcome = command.body(*args, context);
    if (outcome)
        responder.succeed(commands::encode_json(*outcome));
    else
        responder.fail(std::move(outcome).error().text());
}

} // namespace

std::string not_allowed_text(std::string_view command) {
    return fmt::format("Command {} not allowed by the application's permissions", command);
}

std::string foreign_page_text(std::string_view command) {
    return fmt::format("Command {} not allowed: the page is not the application's own content", command);
}

ShellCallVerdict check_shell_call(
    const PermissionGrant& grant, const CallOrigin& origin, std::string_view command) {
    if (!is_defined(command) || !find_shell_command(command)) return ShellCallVerdict::NotFound;
    if (!is_granted(grant, command)) return ShellCallVerdict::NotAllowed;
    if (origin.window_label != grant.window_label) return ShellCallVerdict::NotAllowed;
    if (grant.local_content_only && !origin.app_content) return ShellCallVerdict::NotAllowed;
    return ShellCallVerdict::Allowed;
}

bool url_in_opener_scope(const std::vector<std::string>& scope, std::string_view url) {
    // URL schemes are case-insensitive; the rest is matched as written.
    std::string normalised(url);
    auto colon = normalised.find(':');
    if (colon == std::string::npos) return false;
    std::transform(normalised.begin(), normalised.begin() + static_cast<std::ptrdiff_t>(colon), normalised.begin(),
        [](unsigned char c) { return std::tolower(c); });
    for (const auto& pattern : scope)
        if (::fnmatch(pattern.c_str(), normalised.c_str(), 0) == 0) return true;
    return false;
}

void route_page_call(const AppContext& context, const CallOrigin& origin, commands::BridgeCall call,
    runtime::ApplicationHandle app, std::shared_ptr<ShellHost> host, const InvokeHandler& handler,
    std::shared_ptr<commands::CommandResponder> responder) {
    if (context.grant.local_content_only && !origin.app_content) {
        log::warn(log_target, "refused {} from a page that is not the application's own", call.cmd);
        responder->fail(foreign_page_text(call.cmd));
        return;
    }
    if (call.cmd.starts_with(plugin_prefix)) {
        switch (check_shell_call(context.grant, origin, call.cmd)) {
        case ShellCallVerdict::NotFound:
            responder->fail(commands::command_not_found_text(call.cmd));
            return;
        case ShellCallVerdict::NotAllowed:
            responder->fail(not_allowed_text(call.cmd));
            return;
        case ShellCallVerdict::Allowed:
            break;
        }
        const ShellCommand* command = find_shell_command(call.cmd);
        auto shell_context = std::make_shared<ShellCallContext>(ShellCallContext { context.config.product_name,
            context.config.version, context.config.identifier, context.grant.opener_url_scope, std::move(host) });
        // The opener starts a process and the checks touch the file system:
        // work for a worker, not for the thread of the window.
        runtime::task_runtime().spawn([command, payload = std::move(call.payload), shell_context, responder] {
            run_shell_command(*command, payload, *shell_context, *responder);
        });
        return;
    }
    std::string name = call.cmd;
    commands::CommandRequest request { std::move(call.cmd), commands::CommandPayload(std::move(call.payload)), std::move(app), responder };
    bool handled = handler && handler(std::move(request));
    if (!handled) responder->fail(commands::command_not_found_text(name));
}

} // namespace quarnel::app
