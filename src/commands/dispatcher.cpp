#include "commands/dispatcher.h"

#include "core/panic.h"
#include "runtime/task_runtime.h"

#include <fmt/format.h>

namespace quarnel::commands {

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string encode_json(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

const CommandSpec* find_command(std::string_view name) {
    // Table names are 12 to 31 bytes long; anything else cannot match.
    if (name.size() < 12 || name.size() > 31) return nullptr;
    for (const auto& entry : command_table())
        if (entry.name.size() == name.size() && entry.name == name) return &entry;
    return nullptr;
}

// Decodes, runs the body and answers; on a runtime worker, or inline for the
// sync commands.
static void run_command(const CommandSpec& entry, CommandRequest& request) {
    auto& responder = *request.responder;
    try {
        auto args = decode_arguments(entry.name, entry.arguments(), request.payload);
        if (!args) {
            responder.fail(std::move(args).error().text());
            return;
        }
        CommandContext context { request.app, runtime::task_runtime() };
        auto outcome = entry.body(*args, context);
        if (outcome)
            responder.succeed(encode_json(*outcome));
        else
            responder.fail(std::move(outcome).error().text());
    } catch (const Panic& p) {
        run_panic_hook(p);
        responder.fail(fmt::format("internal error in {}: {}", entry.name, p.message()));
    } catch (const std::exception& e) {
        run_panic_hook(Panic(e.what()));
        responder.fail(fmt::format("internal error in {}: {}", entry.name, e.what()));
    }
}

bool dispatch_command(CommandRequest request) {
    const CommandSpec* entry = find_command(request.name);
    if (!entry) return false;
    if (entry->mode == CommandMode::Sync) {
        run_command(*entry, request);
        return true;
    }
    runtime::task_runtime().spawn([entry, request = std::make_shared<CommandRequest>(std::move(request))] {
        run_command(*entry, *request);
    });
    return true;
}

bool invoke_handler(CommandRequest request) { return dispatch_command(std::move(request)); }

} // namespace quarnel::commands
