// The single entry point from the page to the backend: the command table and
// the dispatcher that starts, or answers, each named command.
#pragma once

#include "commands/arguments.h"
#include "commands/command_request.h"

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

namespace quarnel::runtime {
class TaskRuntime;
} // namespace quarnel::runtime

namespace quarnel::commands {


enum class CommandMode : std::uint8_t {
    Task,      // an asynchronous task on a runtime worker
    TaskPool,  // the same, with the heavy part on the blocking pool
    Sync,      // answered inside the dispatcher's call, on the shell's thread
};

// What a body receives besides its arguments.
struct CommandContext {
    runtime::ApplicationHandle app;
    runtime::TaskRuntime& runtime;
};

using CommandBody = Result<Json> (*)(const CommandArgs& args, CommandContext& context);

inline constexpr std::size_t max_command_arguments = 6;

struct CommandSpec {
    std::string_view name;
    CommandMode mode;
    CommandBody body;
    std::array<ArgumentSpec, max_command_arguments> argument_storage {};
    std::size_t argument_count = 0;
    // Five housekeeping and backup commands resolve the application's own folders.
    bool receives_application = false;

    constexpr std::span<const ArgumentSpec> arguments() const { return { argument_storage.data(), argument_count }; }
};

// The complete command surface, one entry per command.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// True when the name is a command (the request was started or answered);
// false when it is not (the request was released unanswered and the shell
// answers "Command NAME not found"). Main thread; never blocks.
bool dispatch_command(CommandRequest request);
// What start-up registers with the shell's command bridge.
bool invoke_handler(CommandRequest request);

// The shell's answer to a name that is no command.
std::string command_not_found_text(std::string_view name);

// Encodes a result as the compact JSON the page receives (invalid UTF-8 replaced).
std::string encode_json(const Json& value);

} // namespace quarnel::commands
