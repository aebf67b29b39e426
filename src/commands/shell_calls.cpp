/*
 * These bodies let the page act on the application itself: they read its identity, open URLs and
 * paths, end or restart the process, and write to the log. All but the log and the updater answer
 * go through shell_of, which stops the process when the router left the shell's side unset. Input
 * from the page is checked before the host acts on it: a URL against the opener's scope, a path
 * for being absolute. Actions that have no result of their own answer null.
 */
#include "commands/shell_calls.h"

#include "commands/argument_keys.h"
#include "core/ascii_text.h"
#include "core/log.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fmt/format.h>
#include <fnmatch.h>

namespace quarnel::commands {

namespace {

constexpr std::string_view page_log_target = "webview";

// The router sets the shell's side of every call of these rows; a row reached
// without it is a bug of the router.
const ShellCall& shell_of(const CommandContext& context)
{
    // This panics instead of failing because no argument from the page can cause it; only a wiring
    // mistake can.
    if (!context.shell) panic(fmt::format("{} needs the shell's side of the call", context.command));
    return *context.shell;
}

Result<void> require_absolute(const std::string& path)
{
    // A relative path would depend on the process's working directory. The test is purely lexical:
    // "/tmp/a" passes, while "a", "~/a" and the empty path fail, and a path that does not exist
    // still passes.
    if (!std::filesystem::path(path).is_absolute())
        return fail(fmt::format("The path {} is not absolute", path));
    return {};
}

} // namespace

bool url_in_opener_scope(const std::vector<std::string>& scope, std::string_view url)
{
    // URL schemes are case-insensitive; the rest is matched as written.
    auto colon = url.find(':');
    // Text without a colon has no scheme and so is in no scope.
    if (colon == std::string_view::npos) return false;
    std::string normalised = core::ascii_lower(url.substr(0, colon));
    normalised += url.substr(colon);
    // With flags 0 a '*' also spans '/', so one pattern covers whole paths; '?' and '[' are
    // special in patterns too. An empty scope refuses every URL.
    for (const auto& pattern : scope)
        if (::fnmatch(pattern.c_str(), normalised.c_str(), 0) == 0) return true;
    return false;
}

Result<Json> app_version(const CommandArgs&, CommandContext& context)
{
    return Json(shell_of(context).version);
}
Result<Json> app_name(const CommandArgs&, CommandContext& context)
{
    return Json(shell_of(context).product_name);
}
Result<Json> app_identifier(const CommandArgs&, CommandContext& context)
{
    return Json(shell_of(context).identifier);
}

Result<Json> open_url(const CommandArgs& args, CommandContext& context)
{
    const auto& shell = shell_of(context);
    const auto& url = args[key::url];
    if (!url_in_opener_scope(shell.opener_url_scope, url))
        return fail(fmt::format("The URL {} is outside the scope of the URL opener", url));
    // The opener gets the URL as the page wrote it; the lowered scheme serves the match only.
    QZ_TRY_VOID(shell.host->opener().open_url(url));
    return Json(nullptr);
}

Result<Json> reveal_item_in_dir(const CommandArgs& args, CommandContext& context)
{
    const auto& path = args[key::path];
    QZ_TRY_VOID(require_absolute(path));
    QZ_TRY_VOID(shell_of(context).host->opener().reveal(path));
    return Json(nullptr);
}

Result<Json> open_path(const CommandArgs& args, CommandContext& context)
{
    const auto& path = args[key::path];
    QZ_TRY_VOID(require_absolute(path));
    QZ_TRY_VOID(shell_of(context).host->opener().open_path(path));
    return Json(nullptr);
}

Result<Json> restart(const CommandArgs&, CommandContext& context)
{
    shell_of(context).host->request_restart();
    return Json(nullptr);
}

Result<Json> exit_process(const CommandArgs& args, CommandContext& context)
{
    // The code arrives as 64 bits. A bare cast would turn 4294967296 into 0, which reads as
    // success; the clamp makes it 2147483647.
    shell_of(context).host->request_exit(
        static_cast<int>(std::clamp<std::int64_t>(args[key::code], INT32_MIN, INT32_MAX)));
    return Json(nullptr);
}

Result<Json> page_log(const CommandArgs& args, CommandContext&)
{
    // Levels are compared exactly: "trace" is logged as debug, and a missing or unknown level,
    // "ERROR" included, as info.
    auto level = args[key::level].value_or("info");
    const auto& message = args[key::message];
    if (level == "error")
        log::error(page_log_target, "{}", message);
    else if (level == "warn")
        log::warn(page_log_target, "{}", message);
    else if (level == "debug" || level == "trace")
        log::debug(page_log_target, "{}", message);
    else
        log::info(page_log_target, "{}", message);
    return Json(nullptr);
}

Result<Json> updater_not_available(const CommandArgs&, CommandContext&)
{
    return fail("The update check is not available yet in this version of Quarnel.");
}

} // namespace quarnel::commands
